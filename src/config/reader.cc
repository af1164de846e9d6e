/*
 * Turns the decoded configuration text into a filled Config. Each line is split at its first blank
 * or tab; the word before it selects a handler from a keyword table, and the handler gets the
 * rest. The handlers share one Reader with the tables, the line count and the first fault, and a
 * handler that returns false ends the reading. NODE, AKA and AREA lines append an entry and the
 * detail lines after them fill the last one, so the order of lines matters. What depends on the
 * whole text is checked after the last line, and the two pseudo-areas are appended at the end.
 */
#include "config/reader.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <utility>

#include "config/address.h"
#include "config/fields.h"
#include "config/line_reader.h"
#include "util/format.h"

namespace marlvex::config {

namespace {

using HelpLines = std::span<const char* const>;

constexpr const char* kCommandHelp[] = {
    "Valid commands: ORIGIN, TAG, SYSOP, NODE, AREA, AREA_MSGS, MAIL, PACKET, WORK,\n",
    "\tFILE, COMPRESS, FLOW_TYPE, NET_MAIL, LOST_MAIL, AKA, AKA_TAG,\n",
    "\tUSE_AKA, NET_TOSS, INTERFACE, NETWORK, IGNORE_ECHO, PCBOARD,\n",
    "\tFRONTDOOR, ZIP, UNZIP, ARC, UNARC, ARJ, UNARJ, LZH, UNLZH,\n",
    "\tDUPE_CHECK, DOMAIN, MAX_MSGS, AREA_LEVEL, NODE_LEVEL, NO_BELL\n",
};
constexpr const char* kNodeHelp[] = {
    "Use this parameters: NODE nodedata area1#,area2#...\n",
    "nodedata - ZZZ:RRR/NNN.PPP or ZZZ:RRR/NNN or RRR/NNN\n",
    "           Z=zone, R=region, N=node, P=point \n",
    "area1#   - numbers of areas for this node, delimited with ','\n",
};
constexpr const char* kAreaHelp[] = {
    "Use this parameters: AREA ### areaname areapath \n",
    " ###      - area number\n",
    " areaname - name of this area as it apears in FidoNet (max 20 char)\n",
    " areapath - location of PCBoard mesage base and index file (max 64 char)\n",
};

constexpr char kNumberError[] = "Incorrect DUPE_CHECK number (max. 9999)!";
constexpr char kAkaNumberError[] = "Incorrect AKA number";
constexpr char kUseAkaError[] = "Incorrect USEAKA number!";
constexpr char kAreaError[] = "incorrect AREA parameter";
constexpr char kNoDataError[] = "NODE without data";
constexpr char kNodeError[] = "incorrect NODE parameter";
constexpr char kAddressNumberError[] = "Incorrect address number (max. 65535)!";
// Ends in a blank because fail_memory() appends what the memory was for.
constexpr char kMemoryError[] = "Cannot allocate buffer for ";
constexpr char kPacketPasswordNoNode[] = "PACKET_PASSWORD must follow a NODE line";
constexpr char kPacketPasswordEmpty[] = "PACKET_PASSWORD without data";
constexpr char kPacketPasswordTooLong[] = "PACKET_PASSWORD too long, max is 8 characters!";
constexpr char kRouteError[] = "incorrect ROUTE parameter";
constexpr const char* kRouteHelp[] = {
    "Use this parameters: ROUTE nodedata \n",
    "nodedata - address of a NODE: ZZZ:RRR/NNN.PPP or ZZZ:RRR/NNN or RRR/NNN\n",
};

// The state of one reading: the settings and tables being filled, the line
// counter, the table-full flags and the first fault.
struct Reader {
  explicit Reader(Config& c) : cfg(c) {}

  Config& cfg;
  int line = 0;
  // The three flags are set by a line that no longer fits its table. From then on current()
  // returns no entry, so the details of the dropped line cannot overwrite those of the last entry
  // that did fit.
  bool nodes_full = false;
  bool akas_full = false;
  bool areas_full = false;
  // Needed because a default address looks like any other, so cfg.origin cannot tell whether it
  // was set.
  bool origin_seen = false;
  int route_line = 0;  // the line of the last ROUTE, checked once every NODE is known
  ConfigError error;
  // Remarks that do not stop the reading; they reach the result only when the whole reading
  // succeeds.
  std::vector<std::string> notes;

  // The result is false in every case, so a handler can report and leave with one return
  // statement. The fault is tied to the current value of line, which a check made later has to set
  // first.
  bool fail(std::string text, HelpLines help = {}) {
    error.line = line;
    error.text = std::move(text);
    error.help_lines.assign(help.begin(), help.end());
    return false;
  }
  bool fail_memory(const char* purpose) {
    fail(std::string(kMemoryError) + purpose);
    error.system_error = true;
    return false;
  }
};

// The entry that a setting of record C goes into: the settings, or the
// current node, AKA or area. None when no entry of that kind exists yet or
// its table is full (its detail lines are then ignored).
template <class C>
C* current(Reader& r);
template <>
Config* current<Config>(Reader& r) {
  return &r.cfg;
}
template <>
NodeEntry* current<NodeEntry>(Reader& r) {
  // The pointer leads into the vector and is invalid after the next push_back, so handlers fetch
  // it anew for each line and do not keep it.
  return r.nodes_full || r.cfg.nodes.empty() ? nullptr : &r.cfg.nodes.back();
}
template <>
AkaEntry* current<AkaEntry>(Reader& r) {
  return r.akas_full || r.cfg.akas.empty() ? nullptr : &r.cfg.akas.back();
}
template <>
AreaEntry* current<AreaEntry>(Reader& r) {
  return r.areas_full || r.cfg.areas.empty() ? nullptr : &r.cfg.areas.back();
}

// Splits a pointer to member into its record and its value type. A handler template given
// &NodeEntry::level thus knows that it has to ask for the current node and what type to store. The
// primary template has no body, so anything but a pointer to member fails to compile.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
  using Type = T;
};
template <auto field>
using RecordOf = typename MemberOf<decltype(field)>::Record;
template <auto field>
using TypeOf = typename MemberOf<decltype(field)>::Type;

// A value handler takes the text after the keyword's separator; false means
// the reader's error holds the fault.
using Handler = bool (*)(Reader&, std::string_view value);

enum class Case { kAsWritten, kUpper };

// Text cannot be malformed: it is cut after n characters, and an empty value is stored as well, so
// "ZIP" followed by a single blank replaces the default program name with nothing.
template <auto field, std::size_t n, Case letter_case = Case::kAsWritten>
bool set_text(Reader& r, std::string_view value) {
  if (auto* entry = current<RecordOf<field>>(r)) {
    entry->*field = read_text(value, n);
    if (letter_case == Case::kUpper) to_upper(entry->*field);
  }
  return true;
}

template <auto field>
bool set_directory(Reader& r, std::string_view value) {
  if (auto* entry = current<RecordOf<field>>(r)) entry->*field = read_directory(value);
  return true;
}

template <auto field>
bool set_number(Reader& r, std::string_view value) {
  auto* entry = current<RecordOf<field>>(r);
  // Without an entry the value is not even looked at, so a number that is too long is no error on
  // an ignored detail line.
  if (entry == nullptr) return true;
  std::optional<std::uint16_t> number = read_number(value);
  // Only the length can fail. Of a short value the leading digits count: 12x4 gives 12, and a word
  // without digits gives 0.
  if (!number) return r.fail(kNumberError);
  entry->*field = *number;
  return true;
}

struct EnumWord {
  std::string_view word;
  // Has to equal the enumerator's value in config.h, because set_enum() casts it straight to the
  // field's type.
  int value;
};
struct Enumeration {
  std::span<const EnumWord> words;
  const char* error;
  std::array<const char*, 2> help;
};

constexpr EnumWord kCompressWords[] = {{"ZIP", 0}, {"ARC", 1}, {"ARJ", 2}, {"LZH", 3}};
constexpr EnumWord kFlowWords[] = {{"NORMAL", 0}, {"HOLD", 1}, {"IMMEDIATE", 2}, {"CRASH", 3}};
constexpr EnumWord kNetTossWords[] = {{"BOTH", 0}, {"PCBOARD", 1}, {"FRONTDOOR", 2}};
constexpr EnumWord kInterfaceWords[] = {{"NONE", 0}, {"BINKLEY", 1}, {"FRONTDOOR", 2}};
// Cast to bool fields: 0 becomes false and 1 becomes true.
constexpr EnumWord kSwitchWords[] = {{"OFF", 0}, {"ON", 1}};

constexpr Enumeration kCompress{
    kCompressWords,
    "incorrect COMPRESS parameter",
    {"Use this parameters: COMPRESS type \n", " type - ZIP, ARC, ARJ, LZH\n"}};
constexpr Enumeration kFlowType{
    kFlowWords,
    "incorrect FLOW_TYPE parameter",
    {"Use this parameters: FLOW_TYPE type \n", " type - NORMAL, HOLD, IMMEDIATE, CRASH\n"}};
constexpr Enumeration kInterface{
    kInterfaceWords,
    "incorrect INTERAFCE parameter",
    {"Use this parameters: INTERFACE type \n", " type - FRONTDOOR, BINKLEY, NONE\n"}};
constexpr Enumeration kNetwork{kSwitchWords,
                               "incorrect NETWORK parameter",
                               {"Use this parameters: METWORK switch \n", " switch - ON, OFF\n"}};
constexpr Enumeration kIgnoreEcho{
    kSwitchWords,
    "incorrect IGNORE_ECHO parameter",
    {"Use this parameters: IGNORE_ECHO switch \n", " switch - ON, OFF\n"}};
constexpr Enumeration kNoBell{kSwitchWords,
                              "incorrect NO_BELL parameter",
                              {"Use this parameters: NO_BELL switch \n", " switch - ON, OFF\n"}};
constexpr Enumeration kNetToss{
    kNetTossWords,
    "incorrect NET_MAIL parameter",
    {"Use this parameters: NET_MAIL type \n", " type - PCBOARD, FRONTDOOR, BOTH\n"}};

// The table is a template argument by reference, which needs an object with static storage; the
// constants above have it. Each combination becomes a plain function that fits the Handler type.
template <auto field, const Enumeration& e>
bool set_enum(Reader& r, std::string_view value) {
  auto* entry = current<RecordOf<field>>(r);
  if (entry == nullptr) return true;
  std::string word = read_word(value);
  for (const EnumWord& w : e.words) {
    // The whole word has to match, in any letter case: "COMPRESS arj" is read as ARJ, finds 2 and
    // stores Compress::kArj, while AR is refused.
    if (w.word == word) {
      entry->*field = static_cast<TypeOf<field>>(w.value);
      return true;
    }
  }
  return r.fail(e.error, e.help);
}

bool set_use_aka(Reader& r, std::string_view value) {
  NodeEntry* node = current<NodeEntry>(r);
  if (node == nullptr) return true;
  std::optional<std::uint8_t> digit = read_digit(value);
  if (!digit) return r.fail(kUseAkaError);
  // The AKA table is not consulted here, so the AKA line with this number may come later in the
  // file. A character that is no digit arrives as 0, the main address.
  node->use_aka = *digit;
  return true;
}

// SYSOP before the first NODE line is the global sysop, after it the
// current node's.
bool set_sysop(Reader& r, std::string_view value) {
  if (r.cfg.nodes.empty()) {
    r.cfg.sysop = read_text(value, kSysopWidth);
  } else if (NodeEntry* node = current<NodeEntry>(r)) {
    // When the node table is full neither branch stores anything, so the SYSOP line of a dropped
    // node leaves the global name alone.
    node->sysop_name = read_text(value, kSysopWidth);
    node->sysop_name_length = static_cast<std::uint8_t>(node->sysop_name.size());
  }
  return true;
}

// PACKET_PASSWORD goes into the packet header's 8-byte field, so a longer
// one could never be sent whole; nor could one given before any NODE line
// protect the node it was meant for. Neither error shows the value. Blanks
// after the password are an editor's, not the password's.
bool set_packet_password(Reader& r, std::string_view value) {
  // current() gives no entry both for a full table and for a missing NODE line. Only the second is
  // an error, so the first has to be sorted out beforehand.
  if (r.nodes_full) return true;
  NodeEntry* node = current<NodeEntry>(r);
  if (node == nullptr) return r.fail(kPacketPasswordNoNode);
  value = skip_blanks_and_tabs(value);
  // With nothing left after the leading blanks the search returns npos, and npos + 1 is 0, so the
  // value stays empty and the next check catches it.
  value = value.substr(0, value.find_last_not_of(" \t") + 1);
  if (value.empty()) return r.fail(kPacketPasswordEmpty);
  if (value.size() > static_cast<std::size_t>(kPacketPasswordWidth))
    return r.fail(kPacketPasswordTooLong);
  node->packet_password = std::string(value);
  return true;
}

// Serves the ORIGIN, AKA and NODE lines; only a malformed address brings the syntax help with it.
bool address_fault(Reader& r, AddressStatus status) {
  if (status == AddressStatus::kNoData) return r.fail(kNoDataError);
  if (status == AddressStatus::kTooLarge) return r.fail(kAddressNumberError);
  return r.fail(kNodeError, kNodeHelp);
}

bool read_origin(Reader& r, std::string_view value) {
  AddressParse parse = parse_address(value, false);
  if (parse.status != AddressStatus::kOk) return address_fault(r, parse.status);
  // A later ORIGIN line replaces an earlier one.
  r.cfg.origin = parse.address;
  r.origin_seen = true;
  return true;
}

// ROUTE address: which node it names is checked after the last line.
bool read_route(Reader& r, std::string_view value) {
  AddressParse parse = parse_address(value, false);
  if (parse.status == AddressStatus::kTooLarge) return r.fail(kAddressNumberError);
  // A ROUTE line without an address lands here too and gets the same help as a malformed one.
  if (parse.status != AddressStatus::kOk) return r.fail(kRouteError, kRouteHelp);
  r.cfg.route = parse.address;
  r.route_line = r.line;
  return true;
}

// NODE address [area list]
bool read_node(Reader& r, std::string_view value) {
  // Tested before anything is parsed, so a NODE line beyond the limit is dropped even if it is
  // malformed. The same holds for AKA and AREA lines.
  if (r.cfg.node_count() >= kMaxNodes) {
    r.nodes_full = true;
    return true;
  }
  AddressParse parse = parse_address(value, true);
  if (parse.status != AddressStatus::kOk) return address_fault(r, parse.status);
  NodeEntry node;
  node.address = parse.address;
  // The counter already includes this line, so a NODE on the first line stores 0: the number of
  // lines a LineReader has to pass before it reaches this one.
  node.config_line = static_cast<std::uint16_t>(r.line - 1);
  if (parse.list_start != std::string_view::npos) {
    try {
      if (!read_area_list(value.substr(parse.list_start), kAreaListMax, node.area_list))
        return r.fail(kAreaError, kAreaHelp);
    } catch (const std::bad_alloc&) {
      // Running out of memory while the list grows becomes an ordinary reading error with the
      // system_error flag set.
      return r.fail_memory("NODE parameter");
    }
  }
  node.area_count = static_cast<std::uint16_t>(node.area_list.size());
  // Appended last, so a faulty line leaves no half-filled node in the table.
  r.cfg.nodes.push_back(std::move(node));
  return true;
}

// AKA digit address
bool read_aka(Reader& r, std::string_view value) {
  if (r.cfg.aka_count() >= kMaxAkas) {
    r.akas_full = true;
    return true;
  }
  AkaEntry aka;
  // Copied at this moment: a DOMAIN line further down does not change AKAs already read, though
  // AKA_DOMAIN still can.
  aka.domain = r.cfg.domain;
  std::string_view rest;
  std::optional<std::uint8_t> digit = read_digit(value, &rest);
  if (!digit) return r.fail(kAkaNumberError);
  aka.number = *digit;
  // For "AKA 3 2:280/1" the digit is 3 and rest is " 2:280/1"; parse_address() skips the blank.
  AddressParse parse = parse_address(rest, false);
  if (parse.status != AddressStatus::kOk) return address_fault(r, parse.status);
  aka.address = parse.address;
  r.cfg.akas.push_back(std::move(aka));
  return true;
}

// The length of the word at the start of text: up to the first blank, at most max.
std::size_t word_length(std::string_view text, std::size_t max) {
  // Without a blank find() returns npos, the largest value, so one of the other two limits
  // applies.
  return std::min({text.find(' '), text.size(), max});
}

// AREA number name path [word]
bool read_area(Reader& r, std::string_view value) {
  if (static_cast<int>(r.cfg.areas.size()) >= kMaxAreas) {
    r.areas_full = true;
    return true;
  }
  auto fault = [&r] { return r.fail(kAreaError, kAreaHelp); };
  AreaEntry area;

  value = skip_blanks_and_tabs(value);
  std::size_t n = 0;
  while (n < 5 && n < value.size() && is_digit(value[n])) ++n;
  // The size is tested first so that value[n] exists. As the leading blanks are gone, a blank here
  // also proves that at least one digit was read.
  if (n == value.size() || value[n] != ' ') return fault();
  // Kept as a signed word: 40000 is stored as -25536, and converting it back to 16 bits unsigned
  // gives 40000 again.
  area.number = static_cast<std::int16_t>(decimal_value(value.substr(0, n)));

  // A name longer than 20 characters is cut; the rest of its word is the path.
  value = skip_blanks_and_tabs(value.substr(n));
  n = word_length(value, kAreaNameWidth);
  // Nothing is left for the path. An empty value ends here too, since n is then 0 as well.
  if (n == value.size()) return fault();
  area.name = upper(value.substr(0, n));

  // Likewise a path longer than 64 characters: its rest is the word.
  value = skip_blanks_and_tabs(value.substr(n));
  n = word_length(value, kDirWidth);
  // Unlike the name, the path may reach the end of the line, because the word after it is
  // optional.
  if (n == 0) return fault();
  // No separator is appended here, in contrast to the settings stored by set_directory().
  area.base_dir = std::string(value.substr(0, n));

  // When only blanks or nothing follow, the search returns npos; min() turns that into the end of
  // the text and the word comes out empty.
  value = value.substr(std::min(value.find_first_not_of(' ', n), value.size()));
  std::string word = upper(value.substr(0, word_length(value, 6)));
  // DUPE has to be the whole word: DUPECHECK is cut to DUPECH and selects kNoBase, as any other
  // word does. Without a word the entry keeps its default, kNormal.
  if (!word.empty()) area.base_mode = word == "DUPE" ? BaseMode::kDupeCheck : BaseMode::kNoBase;

  try {
    r.cfg.areas.push_back(std::move(area));
  } catch (const std::bad_alloc&) {
    return r.fail_memory("AREA parameter");
  }
  return true;
}

struct Keyword {
  std::string_view name;
  Handler apply;
};

// Searched from the top for an exact match, so AREA cannot catch an AREA_MSGS line and the order
// of the entries is free.
constexpr Keyword kKeywords[] = {
    {"ORIGIN", read_origin},
    {"TAG", set_text<&Config::tag, kTagWidth>},
    {"DOMAIN", set_text<&Config::domain, kDomainWidth>},
    {"SYSOP", set_sysop},
    {"NODE", read_node},
    {"AKA", read_aka},
    {"AREA", read_area},
    {"AREA_MSGS", set_text<&AreaEntry::base_file, kBaseFileWidth>},
    {"AREA_LEVEL", set_number<&AreaEntry::level>},
    {"AKA_TAG", set_text<&AkaEntry::origin_text, kOriginTextWidth>},
    {"AKA_DOMAIN", set_text<&AkaEntry::domain, kDomainWidth>},
    {"PASSWORD", set_text<&NodeEntry::password, kPasswordWidth, Case::kUpper>},
    {"PACKET_PASSWORD", set_packet_password},
    {"NODE_LEVEL", set_number<&NodeEntry::level>},
    {"COMPRESS", set_enum<&NodeEntry::compress, kCompress>},
    {"FLOW_TYPE", set_enum<&NodeEntry::flow_type, kFlowType>},
    {"USE_AKA", set_use_aka},
    {"NET_MAIL", set_directory<&Config::net_mail>},
    {"LOST_MAIL", set_directory<&Config::lost_mail>},
    {"MAIL", set_directory<&Config::mail>},
    {"PCBOARD", set_directory<&Config::pcboard>},
    {"FRONTDOOR", set_directory<&Config::frontdoor>},
    {"WORK", set_directory<&Config::work>},
    {"BAD", set_directory<&Config::bad>},
    {"PACKET", set_directory<&Config::packet>},
    {"FILE", set_directory<&Config::file>},
    {"ZIP", set_text<&Config::zip, kProgramWidth>},
    {"ARC", set_text<&Config::arc, kProgramWidth>},
    {"ARJ", set_text<&Config::arj, kProgramWidth>},
    {"LZH", set_text<&Config::lzh, kProgramWidth>},
    {"UNZIP", set_text<&Config::unzip, kProgramWidth>},
    {"UNARC", set_text<&Config::unarc, kProgramWidth>},
    {"UNARJ", set_text<&Config::unarj, kProgramWidth>},
    {"UNLZH", set_text<&Config::unlzh, kProgramWidth>},
    {"NET_TOSS", set_enum<&Config::net_toss, kNetToss>},
    {"INTERFACE", set_enum<&Config::interface, kInterface>},
    {"NETWORK", set_enum<&Config::network, kNetwork>},
    {"IGNORE_ECHO", set_enum<&Config::ignore_echo, kIgnoreEcho>},
    {"NO_BELL", set_enum<&Config::no_bell, kNoBell>},
    {"DUPE_CHECK", set_number<&Config::dupe_check>},
    {"MAX_MSGS", set_number<&Config::max_msgs>},
    {"ROUTE", read_route},
};

// The detail lines that belong to the NODE, AKA or AREA line before them.
struct DetailKeyword {
  // Has to view a whole string literal, because the note prints its data() with %s and relies on
  // the terminating NUL.
  std::string_view name;
  const char* owner;
};
// PACKET_PASSWORD is not listed because its handler treats a missing NODE line as an error. Nor is
// SYSOP, which has a meaning of its own before the first NODE.
constexpr DetailKeyword kDetailKeywords[] = {
    {"PASSWORD", "NODE"},   {"NODE_LEVEL", "NODE"}, {"COMPRESS", "NODE"},
    {"FLOW_TYPE", "NODE"},  {"USE_AKA", "NODE"},    {"AKA_TAG", "AKA"},
    {"AKA_DOMAIN", "AKA"},  {"AREA_MSGS", "AREA"},  {"AREA_LEVEL", "AREA"},
};

// A detail line before the first line of its kind belongs to no entry and is
// passed over; it is noted for CHECK.
void note_orphan_detail(Reader& r, std::string_view keyword) {
  for (const DetailKeyword& d : kDetailKeywords) {
    if (d.name != keyword) continue;
    const std::string_view owner = d.owner;
    // Looks at the tables and not at the full flags: details dropped because a table is full get
    // no note, as the table's own warning covers them.
    const bool none = owner == "NODE" ? r.cfg.nodes.empty()
                      : owner == "AKA" ? r.cfg.akas.empty()
                                       : r.cfg.areas.empty();
    if (none)
      r.notes.push_back(util::format("line %d: %s before the first %s line is ignored", r.line,
                                     d.name.data(), d.owner));
    return;
  }
}

// One line of at most 1,024 characters, ended at its first NUL byte.
bool handle_line(Reader& r, std::string_view line) {
  // An indented semicolon also starts a comment, because LineReader strips the leading white space
  // of every line but the first.
  if (!line.empty() && line[0] == ';') return true;  // comment
  std::size_t separator = line.find_first_of(" \t");
  // The word is not looked up at all, so an unknown one raises no error here either.
  if (separator == std::string_view::npos) return true;  // a single word: skipped
  std::string keyword = upper(line.substr(0, separator));
  // Only one separator character is removed; further blanks are left to the handlers.
  std::string_view value = line.substr(separator + 1);
  for (const Keyword& k : kKeywords) {
    if (k.name != keyword) continue;
    note_orphan_detail(r, keyword);
    return k.apply(r, value);
  }
  return r.fail("invalid command " + keyword, kCommandHelp);
}

AreaEntry pseudo_area(const char* name, const std::string& dir, const char* base_file) {
  AreaEntry area;
  area.name = name;
  area.number = 0;
  // The directory comes from set_directory() when the setting was given, so its separator is
  // already in place.
  area.base_dir = dir;
  area.base_file = base_file;
  area.base_mode = BaseMode::kNormal;
  area.level = 0;
  return area;
}

}  // namespace

std::string error_prefix(int line) {
  return util::format(kErrorPrefixFormat, kConfigFileName, line);
}

ReadResult read_config_text(std::string_view text, Config& cfg) {
  // Settings not reset here, such as pcboard, frontdoor and the archiver programs, keep what the
  // caller's Config holds unless a line sets them. That is how the defaults of config.h survive.
  for (std::string* dir :
       {&cfg.bad, &cfg.net_mail, &cfg.lost_mail, &cfg.file, &cfg.work, &cfg.packet, &cfg.mail})
    dir->clear();
  cfg.akas.clear();
  cfg.nodes.clear();
  cfg.route.reset();
  cfg.areas.clear();
  cfg.area_count = 0;

  Reader r(cfg);
  ReadResult result;
  // After a failure cfg stays partly filled and area_count is still 0. The pseudo-areas have not
  // been appended, so net_mail_area() and lost_mail_area() must not be used then.
  auto failed = [&r, &result] {
    result.ok = false;
    result.error = std::move(r.error);
    return result;
  };

  LineReader lines(text);
  std::string_view line;
  while (lines.next(line)) {
    ++r.line;
    // The full length counts, including anything behind a NUL byte that the call below cuts off.
    if (line.size() > kMaxLineLength) {
      r.fail("line to long, max is 1024 characters!");
      return failed();
    }
    if (!handle_line(r, line.substr(0, line.find('\0')))) return failed();
  }

  // The counter still stands at the last line read, so that is the line this error names.
  if (!r.origin_seen) {
    r.fail("ORIGIN must be defined");
    return failed();
  }
  // Checked only now so that ROUTE may stand before its NODE line. A node dropped because the
  // table was full does not count as configured.
  if (cfg.route && cfg.node_index(*cfg.route) < 0) {
    // Points the error back at the ROUTE line instead of the last line of the file.
    r.line = r.route_line;
    r.fail("ROUTE " + address_text(*cfg.route) + " is no configured NODE", kRouteHelp);
    return failed();
  }
  if (cfg.route && cfg.interface != Interface::kBinkley)
    result.warnings.push_back(
        "ROUTE is used with INTERFACE BINKLEY only: netmail goes to the MAIL folder");
  // A flag gives a single warning, however many lines were dropped.
  if (r.nodes_full)
    result.warnings.push_back(
        util::format("node table full, max is %d nodes! Later NODE lines ignored", kMaxNodes));
  if (r.akas_full)
    result.warnings.push_back(
        util::format("AKA table full, max is %d AKAs! Later AKA lines ignored", kMaxAkas));
  if (r.areas_full)
    result.warnings.push_back(
        util::format("area table full, max is %d areas! Later AREA lines ignored", kMaxAreas));

  result.notes = std::move(r.notes);
  // Has to be taken before the pseudo-areas are appended, because it is also the position of
  // NET_MAIL. With 3 configured areas NET_MAIL gets index 3 and LOST_MAIL index 4, where the
  // accessors of Config look for them.
  cfg.area_count = static_cast<int>(cfg.areas.size());
  cfg.areas.push_back(pseudo_area("NET_MAIL", cfg.net_mail, "MATRIX"));
  cfg.areas.push_back(pseudo_area("LOST_MAIL", cfg.lost_mail, "LOST"));
  return result;
}

}  // namespace marlvex::config
