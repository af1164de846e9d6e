/*
 * Answers the area requests that linked nodes send by netmail and carries their changes into the
 * configuration text. process_areafix_request checks the sender, matches the message lines with
 * the area table, builds a reply, hands it to send_netmail and then lets rewrite_node_line put the
 * new area list on the node's NODE line. The new configuration text, the replies and the changed
 * links gather in the AreafixContext, so later requests of a run build on earlier ones. The
 * gathered files are written by write_areafix_files, or by a caller that takes areafix_files,
 * writes them and then calls areafix_files_written.
 */
#include "netmail/areafix.h"

#include <algorithm>

#include "config/address.h"
#include "config/fields.h"
#include "config/line_reader.h"
#include "outbound/bundle.h"
#include "outbound/packets.h"
#include "frame/output.h"
#include "host/clock.h"
#include "host/file.h"
#include "msgbase/base_format.h"
#include "msgbase/inbound_message.h"
#include "netmail/netmail_route.h"
#include "netmail/write_netmail.h"
#include "util/bytes.h"
#include "util/format.h"

namespace marlvex::netmail {

namespace {

// The line end as a char, for appending to strings. Message bytes are compared with
// msgbase::kLineEnd itself, because 0xE3 held in a signed char is negative and would not equal the
// byte.
constexpr char kLineEnd = static_cast<char>(msgbase::kLineEnd);
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kDosEndOfText = 0x1A;
// Area numbers are 16-bit words.
constexpr std::size_t kAreaNumbers = 65536;

// What an AreaFix reply sets in the stored message.
constexpr std::uint8_t kReplyAttributeLow = 0x81;   // Private, KillSent
constexpr std::uint8_t kReplyAttributeHigh = 0x01;  // Local

constexpr const char kQuerySubject[] = "Query request";
constexpr const char kChangeSubject[] = "Re: Node change request";
constexpr const char kErrorSubject[] = "AreaFix ERROR!";

// kNotAvailable covers both an address without a NODE entry and a request that came in another
// system's packet; the reply text is the same for the two.
enum class Refusal { kNone, kWrongPassword, kNotAvailable };

// The point is written even when it is 0, as in "2:5020/100.0"; node_line_text leaves it off in
// that case.
std::string address4(const config::FtnAddress& a) {
  return util::format("%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
}

// Net and node come from the message header, zone and point from the fields that
// convert_text_to_base fills from the INTL and FMPT kludges. The text has to be converted before
// this is called, or only the caller's presets are seen.
config::FtnAddress requester_of(const msgbase::InboundMessage& msg) {
  config::FtnAddress a;
  a.zone = msg.origin_zone;
  a.net = util::get_le16(msg.header, msgbase::kHeaderOrigNetOffset);
  a.node = util::get_le16(msg.header, msgbase::kHeaderOrigNodeOffset);
  a.point = msg.origin_point;
  return a;
}

// AreaFix answers from the last AKA that carries the node's USE_AKA number,
// or from the main address when the node names none or no AKA carries it.
int answering_aka(const config::Config& cfg, const config::NodeEntry& node) {
  if (node.use_aka == 0) return -1;
  int found = -1;
  for (int i = 0; i < cfg.aka_count(); ++i)
    if (cfg.akas[i].number == node.use_aka) found = i;
  return found;
}

// The areas in use: area_count limited to the range from 0 to the size of the table, so that
// neither a negative nor a too large count leads outside it.
std::span<const config::AreaEntry> configured_areas(const config::Config& cfg) {
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(cfg.area_count, 0)),
                                        cfg.areas.size());
  return std::span<const config::AreaEntry>(cfg.areas.data(), n);
}

// Area numbers are signed in the table and unsigned in the link lists. The cast brings them
// together: area 40000 is -25536 in the table and becomes 40000 again here.
bool holds(std::span<const std::uint16_t> links, std::int16_t number) {
  return std::find(links.begin(), links.end(), static_cast<std::uint16_t>(number)) != links.end();
}

struct Reply {
  std::string subject;
  std::string text;  // base text, 0xE3 line ends
};

// Lists the whole table, including areas above the node's level, and marks those found in links.
// The names are padded to 20 columns, and a longer one pushes its level to the right.
std::string query_text(std::span<const config::AreaEntry> areas,
                       std::span<const std::uint16_t> links, const config::FtnAddress& requester,
                       const config::FtnAddress& answering, std::uint16_t level) {
  std::string t =
      util::format("Areas available to %s on %s (level %d):", address4(requester).c_str(),
                   address4(answering).c_str(), level);
  t += kLineEnd;
  t += kLineEnd;
  t += "Area name            Level";
  t += kLineEnd;
  t += "---------------------------";
  t += kLineEnd;
  int marked = 0;
  for (const config::AreaEntry& a : areas) {
    bool mine = holds(links, a.number);
    marked += mine ? 1 : 0;
    t += mine ? "* " : "  ";
    t += util::format("%-20s %4d", a.name.c_str(), a.level);
    t += kLineEnd;
  }
  t += kLineEnd;
  t += util::format("From total %d areas, %d are selected for you (marked with '*').",
                    static_cast<int>(areas.size()), marked);
  t += kLineEnd;
  return t;
}

// Groups the areas by action, first added, then dropped, then skipped, each group in table order;
// areas without an action are left out. The line end at the start sets the report off from a query
// list that may stand before it.
std::string change_report(std::span<const config::AreaEntry> areas,
                          std::span<const AreafixAction> actions) {
  std::string t;
  t += kLineEnd;
  t += "Action  Area Name";
  t += kLineEnd;
  t += "------  ------------------------";
  t += kLineEnd;
  const std::pair<AreafixAction, const char*> kinds[] = {{AreafixAction::kAdd, "Added   "},
                                                         {AreafixAction::kDrop, "Droped  "},
                                                         {AreafixAction::kSkip, "Skiped  "}};
  for (const auto& [action, label] : kinds) {
    for (std::size_t i = 0; i < areas.size() && i < actions.size(); ++i) {
      if (actions[i] != action) continue;
      t += label;
      t += areas[i].name;
      t += kLineEnd;
    }
  }
  return t;
}

// The subject goes back with its first word masked, so that a password, even a mistyped one, is
// not repeated in the reply. The main address is named because no AKA is chosen for a refused
// request.
Reply refusal_reply(Refusal why, const config::FtnAddress& requester,
                    const config::FtnAddress& main, std::string_view subject) {
  Reply r;
  r.subject = masked_subject(subject);
  r.text = why == Refusal::kWrongPassword ? "Wrong or missing AREAFIX password for"
                                          : "Access to AREAFIX is not available for";
  r.text += util::format(" %s on %s", address4(requester).c_str(), address4(main).c_str());
  r.text += kLineEnd;
  r.text += kLineEnd;
  return r;
}

// The stored message form of a reply text: every 0xE3 line end becomes CR.
std::vector<std::uint8_t> stored_form(std::string_view text) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  for (std::uint8_t& c : out)
    if (c == msgbase::kLineEnd) c = kCr;
  return out;
}

// A view of the string's bytes, not a copy: the string must outlive its use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The position in the file's bytes of a position in its decoded text (CR LF
// decoded as one line feed, a 0x1A byte ending the text).
std::size_t raw_position(std::span<const std::uint8_t> file, std::size_t decoded) {
  // Counts decoded characters while walking the raw bytes; the CR of a CR LF pair has no decoded
  // character and is passed over. For "A", CR, LF, "B" the decoded position 2 is the "B", which
  // the walk finds at raw position 3.
  std::size_t d = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == kDosEndOfText) return i;
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    if (d == decoded) return i;
    ++d;
  }
  return file.size();
}

// Whether a configuration line is the NODE line of that address.
bool is_node_line_of(std::string_view line, const config::FtnAddress& address) {
  // The reader's line ends at a NUL byte, as a C string would.
  line = line.substr(0, line.find('\0'));
  std::size_t cut = line.find_first_of(" \t");
  // A NODE keyword without a blank and an address after it cannot be the line sought.
  if (cut == std::string_view::npos) return false;
  if (config::upper(line.substr(0, cut)) != "NODE") return false;
  config::AddressParse p = config::parse_address(line.substr(cut + 1), true);
  return p.status == config::AddressStatus::kOk && p.address == address;
}

}  // namespace

// Reads the request line by line: "-NAME" drops an area, "+NAME" or the bare name adds it, and a
// line that matches no area is ignored. Only text closed by a line end counts as a line. The
// result's actions run parallel to areas, one entry for each, and linked_after and change_report
// rely on that order.
RequestLines read_request_lines(std::span<const std::uint8_t> text,
                                std::span<const config::AreaEntry> areas,
                                std::uint16_t node_level) {
  RequestLines r;
  r.actions.assign(areas.size(), AreafixAction::kNone);
  auto nul = std::find(text.begin(), text.end(), std::uint8_t{0});
  text = text.first(static_cast<std::size_t>(nul - text.begin()));
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != msgbase::kLineEnd) continue;
    std::string_view line(reinterpret_cast<const char*>(text.data()) + start, i - start);
    start = i + 1;
    if (line.empty()) continue;
    AreafixAction action = AreafixAction::kAdd;
    if (line.front() == '-' || line.front() == '+') {
      action = line.front() == '-' ? AreafixAction::kDrop : AreafixAction::kAdd;
      line.remove_prefix(1);
    }
    // Only the request's side is put into upper case, so a table name must itself be in upper case
    // to match.
    std::string name = config::upper(line);
    for (std::size_t a = 0; a < areas.size(); ++a) {
      // The first line that names an area decides. After "+NAME" a later "-NAME" passes over the
      // entry that already has its action and has no effect, unless another entry carries the same
      // name.
      if (r.actions[a] != AreafixAction::kNone || areas[a].name != name) continue;
      r.changed = true;
      // The level is checked for dropping as well as for adding: with an area of level 20 and a
      // node of level 10 both become kSkip. changed is set in that case too, so that the node gets
      // a report of the skipped area.
      r.actions[a] = areas[a].level > node_level ? AreafixAction::kSkip : action;
      break;
    }
  }
  return r;
}

// The first word of the subject, cut to the width of a configured password. It is empty when the
// subject is empty or starts with a space.
std::string_view subject_password(std::string_view subject) {
  std::string_view word = subject.substr(0, subject.find(' '));
  return word.substr(0, config::kPasswordWidth);
}

// Looks through the whole subject and is case-sensitive: "-q" is not a query.
bool is_query(std::string_view subject) { return subject.find("-Q") != std::string_view::npos; }

// Replaces the first word, whatever its length, by the fixed mask and keeps the rest, so "WORD -Q"
// becomes the mask followed by " -Q". A subject without a first word is returned as it is.
std::string masked_subject(std::string_view subject) {
  std::size_t end = subject.find(' ');
  if (end == std::string_view::npos) end = subject.size();
  if (end == 0) return std::string(subject);
  return kPasswordMask + std::string(subject.substr(end));
}

// The links after the request, parallel to areas. kAdd links and kDrop unlinks whatever was there
// before, while kNone and kSkip keep the state given by links. The flag table has an entry for
// every 16-bit number, so any number in links is a valid index.
std::vector<bool> linked_after(std::span<const config::AreaEntry> areas,
                               std::span<const AreafixAction> actions,
                               std::span<const std::uint16_t> links) {
  std::vector<bool> in_links(kAreaNumbers, false);
  for (std::uint16_t n : links) in_links[n] = true;
  std::vector<bool> linked(areas.size(), false);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    AreafixAction a = i < actions.size() ? actions[i] : AreafixAction::kNone;
    linked[i] =
        a == AreafixAction::kAdd || ((a == AreafixAction::kNone || a == AreafixAction::kSkip) &&
                                     in_links[static_cast<std::uint16_t>(areas[i].number)]);
  }
  return linked;
}

// Keeps the order of the line, and also a number that stands there twice.
std::vector<std::uint16_t> numbers_beyond_table(std::span<const config::AreaEntry> areas,
                                                std::span<const std::uint16_t> on_line) {
  std::vector<bool> in_table(kAreaNumbers, false);
  for (const config::AreaEntry& a : areas) in_table[static_cast<std::uint16_t>(a.number)] = true;
  std::vector<std::uint16_t> beyond;
  for (std::uint16_t n : on_line)
    if (!in_table[n]) beyond.push_back(n);
  return beyond;
}

// Builds the NODE line with its line feed, joining consecutive numbers into runs: linked areas 1,
// 2, 3 and 5 give "1-3,5". Runs follow table order, not numeric order, so the numbers 5, 1, 2 give
// "5,1-2". An area without an entry in linked counts as unlinked.
std::string node_line_text(const config::FtnAddress& address,
                           std::span<const config::AreaEntry> areas,
                           const std::vector<bool>& linked, std::span<const std::uint16_t> beyond) {
  std::string line = address.point != 0 ? util::format("NODE     %d:%d/%d.%d  ", address.zone,
                                                       address.net, address.node, address.point)
                                        : util::format("NODE     %d:%d/%d  ", address.zone,
                                                       address.net, address.node);
  // p is the number last written or taken into the open run.
  bool have_p = false;
  bool run_open = false;
  int p = 0;
  // The length of the "-p," that closed the last run while nothing has been
  // written after it, else 0.
  std::size_t closing = 0;
  // While a run is open, line ends with its first number and a comma, and p holds its last number.
  // Closing the run turns "1," with p = 3 into "1-3,".
  auto close_run = [&] {
    if (!run_open) return;
    line.pop_back();
    const std::string end = util::format("-%d,", p);
    line += end;
    closing = end.size();
    run_open = false;
  };
  auto write_linked = [&](int n) {
    if (have_p && n == p + 1) {
      // A run that an unlinked area closed at p goes on: "a-p-n" would be
      // refused by the configuration reader, so the run is opened again.
      if (!run_open && closing != 0) {
        // For linked 1 and 2, an unlinked 7 and a linked 3, the line holds "1-2," here and closing
        // is 3. Cutting these three characters leaves "1", the comma makes it "1,", and the run
        // later closes as "1-3,".
        line.resize(line.size() - closing);
        line += ',';
      }
      closing = 0;
      run_open = true;
      p = n;
      return;
    }
    close_run();
    line += util::format("%d,", n);
    closing = 0;
    p = n;
    have_p = true;
  };
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (i >= linked.size() || !linked[i]) {
      close_run();
      continue;
    }
    // Area numbers are 16-bit words, written as the reader takes them back.
    write_linked(static_cast<std::uint16_t>(areas[i].number));
  }
  // These numbers go through the same run state as the table's, so one that follows the last
  // written number extends that run instead of starting a new entry.
  for (std::uint16_t n : beyond) write_linked(n);
  close_run();
  // Takes off the comma after the last number. When no area is linked it takes one of the two
  // blanks after the address instead, which leaves a valid line without a list.
  line.pop_back();
  line += '\n';
  return line;
}

// The limit applies to the characters before the line feed that node_line_text appends.
bool node_line_fits(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line.size() <= config::kMaxLineLength;
}

namespace {

// The node's NODE line in the decoded text, found by skipping config_line
// lines the way the reader counts them; the reader stands after it.
std::optional<std::string_view> find_node_line(config::LineReader& reader,
                                               std::uint16_t config_line,
                                               const config::FtnAddress& address,
                                               std::size_t* start = nullptr) {
  // config_line is the number of lines before the NODE line. The line found there must still carry
  // the node's address, so a configuration edited since it was read gives nullopt instead of a
  // change to some other line.
  std::string_view line;
  for (std::uint16_t i = 0; i < config_line; ++i)
    if (!reader.next(line)) break;
  // Taken before the NODE line is read, because rewrite_config_text replaces the text from this
  // position on.
  if (start != nullptr) *start = reader.position();
  if (!reader.next(line) || !is_node_line_of(line, address)) return std::nullopt;
  return line;
}

}  // namespace

// An empty vector means that the line has no area list; nullopt means that the line was not found
// or its list could not be read. The caller must keep the two apart, since an empty list may be
// rewritten and an unreadable one may not.
std::optional<std::vector<std::uint16_t>> node_line_numbers(std::span<const std::uint8_t> file,
                                                            std::uint16_t config_line,
                                                            const config::FtnAddress& address) {
  const std::string decoded = host::decode_dos_text(file);
  config::LineReader reader(decoded);
  std::optional<std::string_view> line = find_node_line(reader, config_line, address);
  if (!line) return std::nullopt;
  std::string_view value = line->substr(0, line->find('\0'));
  // find_node_line has accepted the line, so a blank after the keyword is certain to be there.
  value = value.substr(value.find_first_of(" \t") + 1);
  config::AddressParse p = config::parse_address(value, true);
  std::vector<std::uint16_t> numbers;
  if (p.list_start != std::string_view::npos &&
      !config::read_area_numbers(value.substr(p.list_start), numbers))
    return std::nullopt;
  return numbers;
}

// Returns the whole new file. The bytes before the NODE line are copied unchanged; the new line
// and all lines after it are put together as decoded text and encoded again. new_line must bring
// its own line feed, or the next line would be joined to it.
std::optional<std::vector<std::uint8_t>> rewrite_config_text(std::span<const std::uint8_t> file,
                                                             std::uint16_t config_line,
                                                             const config::FtnAddress& address,
                                                             std::string_view new_line) {
  const std::string decoded = host::decode_dos_text(file);
  config::LineReader reader(decoded);
  std::size_t node_start = 0;
  if (!find_node_line(reader, config_line, address, &node_start)) return std::nullopt;

  std::string_view line;
  std::string rest(new_line);
  while (reader.next(line)) {
    rest += line;
    rest += '\n';
  }
  // node_start counts decoded characters, which is less than the byte offset once a CR LF has gone
  // before, so it has to be translated before the file is cut.
  const std::size_t keep = raw_position(file, node_start);
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
  const std::string encoded = host::encode_dos_text(rest);
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

// The links as this run has left them: those stored by the node's last rewrite, or else the list
// read from the configuration. The span points into ctx or run.cfg, and a further rewrite for the
// node makes it invalid.
std::span<const std::uint16_t> current_links(const frame::Run& run, const AreafixContext& ctx,
                                             int node_index) {
  auto it = ctx.links.find(node_index);
  if (it != ctx.links.end()) return it->second;
  return run.cfg.nodes[node_index].area_list;
}

// Returns 0 when the new text is in ctx, and 1 after a reported error. ctx is changed only after
// every check has passed, so a failed rewrite leaves the results of earlier requests as they were.
int rewrite_node_line(frame::Run& run, AreafixContext& ctx, int node_index,
                      std::span<const AreafixAction> actions) {
  const config::NodeEntry& node = run.cfg.nodes[node_index];
  // A text already changed in this run comes before the file on disk, which does not yet hold
  // those changes; reading the disk again would lose them.
  std::optional<std::vector<std::uint8_t>> file =
      ctx.new_config ? ctx.new_config : host::read_file(ctx.config_path);
  // The code below uses file without another check, so fatal_error must not return.
  if (!file) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + ctx.config_path);
  auto not_found = [&] {
    frame::report_error(
        run.out, util::format("ERROR: NODE line of %s not found in MARLVEX.CFG, not changed!",
                              address4(node.address).c_str()));
    return 1;
  };
  // The links as the line now in the file gives them, whole: the numbers the
  // reader kept for the node, and a rewrite earlier in this run, are both
  // what that line says, but the reader keeps no more numbers than the area
  // table has entries.
  std::optional<std::vector<std::uint16_t>> on_line =
      node_line_numbers(*file, node.config_line, node.address);
  if (!on_line) return not_found();
  const std::span<const config::AreaEntry> areas = configured_areas(run.cfg);
  const std::vector<bool> linked = linked_after(areas, actions, *on_line);
  // Numbers of areas that the table could not hold, or that no AREA line
  // names, are not AreaFix's to drop: they stay on the line.
  const std::vector<std::uint16_t> beyond = numbers_beyond_table(areas, *on_line);
  std::string new_line = node_line_text(node.address, areas, linked, beyond);
  // A line the reader would refuse at the next start must never be written.
  if (!node_line_fits(new_line)) {
    frame::report_error(run.out,
                        util::format("ERROR: NODE line of %s would be longer than %zu characters, "
                                     "not changed!",
                                     address4(node.address).c_str(), config::kMaxLineLength));
    return 1;
  }
  std::optional<std::vector<std::uint8_t>> rewritten =
      rewrite_config_text(*file, node.config_line, node.address, new_line);
  if (!rewritten) return not_found();
  // Held in memory only; areafix_files hands it out for writing.
  ctx.new_config = std::move(*rewritten);
  // Only numbers from the area table are kept here; those in beyond stand on the line but not in
  // ctx.links.
  std::vector<std::uint16_t> kept;
  for (std::size_t i = 0; i < areas.size(); ++i)
    if (linked[i]) kept.push_back(static_cast<std::uint16_t>(areas[i].number));
  ctx.links[node_index] = std::move(kept);
  return 0;
}

// Net and node must be equal. Zone and point are compared only when the packet gives them, 0
// meaning not given: a packet from 0:5020/100.0 matches the requester 2:5020/100.3, one from
// 2:5020/100.4 does not.
bool sent_by(const config::FtnAddress& requester, const config::FtnAddress& origin) {
  return requester.net == origin.net && requester.node == origin.node &&
         (origin.zone == 0 || requester.zone == origin.zone) &&
         (origin.point == 0 || requester.point == origin.point);
}

// Each request gets a reply, refusals included. packet_origin may be null, and the sender is then
// not compared with a packet. The result is 0 for a refusal as well.
int process_areafix_request(frame::Run& run, AreafixContext& ctx,
                            const msgbase::InboundMessage& request,
                            std::span<const std::uint8_t> text,
                            const config::FtnAddress* packet_origin) {
  const config::Config& cfg = run.cfg;
  const config::FtnAddress requester = requester_of(request);
  int node_index = cfg.node_index(requester);
  // A link speaks for itself only: a request that another link's packet
  // brought is answered as one from a node we do not know.
  if (node_index >= 0 && packet_origin != nullptr && !sent_by(requester, *packet_origin)) {
    frame::report_error(
        run.out,
        util::format("ERROR: AreaFix request of %s came in a packet from %s, refused!",
                     address4(requester).c_str(), config::address_text(*packet_origin).c_str()));
    node_index = -1;
  }

  Refusal refusal = Refusal::kNone;
  if (node_index < 0) {
    refusal = Refusal::kNotAvailable;
  } else {
    const std::string& password = cfg.nodes[node_index].password;
    // The comparison is exact, letter case included. A node whose configured password is empty is
    // not asked for one.
    if (!password.empty() && subject_password(request.subject) != password)
      refusal = Refusal::kWrongPassword;
  }

  Reply reply;
  int sending_aka = -1;
  config::FtnAddress answering = cfg.origin;
  std::span<const config::AreaEntry> areas = configured_areas(cfg);
  RequestLines lines;
  if (refusal != Refusal::kNone) {
    reply = refusal_reply(refusal, requester, cfg.origin, request.subject);
  } else {
    const config::NodeEntry& node = cfg.nodes[node_index];
    sending_aka = answering_aka(cfg, node);
    if (sending_aka >= 0) answering = cfg.akas[sending_aka].address;
    const bool query = is_query(request.subject);
    lines = read_request_lines(text, areas, node.level);
    if (query) {
      reply.subject = kQuerySubject;
      // The list shows the links as they stand before the changes of this same request, which are
      // made only after the reply has been handed over.
      reply.text =
          query_text(areas, current_links(run, ctx, node_index), requester, answering, node.level);
    }
    // A request can be both a query and a change. The report is then appended to the list, and the
    // change subject replaces the query subject.
    if (lines.changed) {
      reply.subject = kChangeSubject;
      reply.text += change_report(areas, lines.actions);
    }
    if (!query && !lines.changed) {
      reply.subject = kErrorSubject;
      reply.text = kLineEnd;
      reply.text += util::format("Nothing to do for %s on %s !", address4(requester).c_str(),
                                 address4(answering).c_str());
      reply.text += kLineEnd;
    }
  }

  // The copy in the netmail base.
  msgbase::InboundMessage copy;
  copy.date = outbound::fido_date_from_clock(host::now());
  copy.to = request.from;
  copy.from = kAreafixFrom;
  copy.subject = reply.subject;
  copy.area_tag = "MATRIX";
  copy.netmail = true;
  append_special_message(run, ctx.special, copy, bytes_of(reply.text),
                         SpecialMessageKind::kAreafixReport, {requester.net, requester.node});

  // The reply, dated like the copy's header.
  const msgbase::MsgHeader stored = special_message_header(copy);
  const std::vector<std::uint8_t> body = stored_form(reply.text);
  NetmailOut out;
  out.text = body;
  out.header.orig_net = answering.net;
  out.header.orig_node = answering.node;
  // The header takes net and node from the NODE entry when there is one; an unknown sender or one
  // refused for its packet is answered at the address the message gives.
  out.header.dest_net = node_index >= 0 ? cfg.nodes[node_index].address.net : requester.net;
  out.header.dest_node = node_index >= 0 ? cfg.nodes[node_index].address.node : requester.node;
  out.header.date = outbound::fido_date_from_pcboard(stored.date, stored.time);
  out.dest_zone = requester.zone;
  out.dest_point = requester.point;
  out.from = kAreafixFrom;
  out.to = request.from;
  out.subject = reply.subject;
  out.attribute_low = kReplyAttributeLow;
  out.attribute_high = kReplyAttributeHigh;
  out.orig_zone = answering.zone;
  out.sending_aka = sending_aka;
  out.route_via_zone_gate = false;
  frame::print(run.out, "\nAreafix             :");
  // The message files collected in ctx.replies are not written here; areafix_files lists them
  // later.
  if (send_netmail(run, ctx.folder, ctx.router, out, &ctx.replies) == SendResult::kBusy)
    frame::fatal_error(run.out,
                       util::format("ERROR: The AreaFix reply to %s cannot be sent now, its hop "
                                    "is busy",
                                    address4(requester).c_str()),
                       frame::SystemError::kNone);
  frame::log_new_line(run.out);
  frame::log_write(run.out, "AreaFix  : " + address4(requester));

  // Comes after the sending, so that a busy hop ends the run before this request has touched the
  // configuration text. A request with nothing but skipped areas gets here too; its links stay the
  // same.
  if (refusal == Refusal::kNone && lines.changed) {
    frame::print(run.out, " Changed configuration...");
    frame::log_write(run.out, " Add/Drop");
    rewrite_node_line(run, ctx, node_index, lines.actions);
  }
  return 0;
}

// Lists what has to be written, the configuration first, and leaves ctx filled. The path is the
// plain joining of cfg.mail and the name, so cfg.mail must end with its separator.
std::vector<AreafixFile> areafix_files(frame::Run& run, AreafixContext& ctx) {
  std::vector<AreafixFile> files;
  if (ctx.new_config) files.push_back({ctx.config_path, *ctx.new_config});
  for (MsgFile& reply : ctx.replies) {
    // The mailer numbers its own messages too: a name it has taken since
    // the reply got it goes to the next free one, so that nothing is replaced.
    if (host::file_exists(run.cfg.mail + reply.name))
      reply.name = outbound::new_msg_file_name(run, ctx.folder);
    files.push_back({run.cfg.mail + reply.name, reply.bytes});
  }
  return files;
}

// To be called only when the files are on disk: it drops the copies in memory, and the next
// rewrite_node_line then reads the configuration from the file again.
void areafix_files_written(frame::Run& run, AreafixContext& ctx) {
  // Noted before the list is cleared, since the semaphores are wanted only when there were new
  // messages.
  const bool replies = !ctx.replies.empty();
  ctx.new_config.reset();
  ctx.replies.clear();
  if (replies) outbound::create_rescan_semaphores(run);
}

void write_areafix_files(frame::Run& run, AreafixContext& ctx) {
  for (const AreafixFile& f : areafix_files(run, ctx))
    frame::write_whole_file(run.out, f.path, f.bytes);
  areafix_files_written(run, ctx);
}

}  // namespace marlvex::netmail
