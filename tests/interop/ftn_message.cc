/*
 * Converts stored messages and type-2 packets between raw bytes and plain structs, so tests can
 * plant files for a tosser and inspect what it leaves. The decoders view the bytes through a span,
 * check the length, then read fields at fixed offsets; a failed check gives nullopt, never a
 * partial result. Message text stays raw, control lines included, and kludge and area_tag search
 * it by way of text_lines. The functions share no mutable state.
 */
#include "interop/ftn_message.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "interop/process.h"

namespace marlvex::interop {

namespace {

using Bytes = std::span<const unsigned char>;

// The view owns nothing, so the string must outlive it. Unsigned bytes matter: a signed 0xFF would
// sign-extend and spoil the OR in get16.
Bytes bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Low byte first: bytes 18 01 (hex) give 0x0118, which is 280. There is no bounds check, so
// callers test the length beforehand.
std::uint16_t get16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// A fixed text field: the bytes before its first NUL.
std::string fixed_text(Bytes b, std::size_t at, std::size_t width) {
  std::string s;
  // A field filled to its full width needs no NUL; the width ends it.
  for (std::size_t i = at; i < at + width && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

// Cuts the text to width - 1 so that a NUL always ends the field: a 36-byte name keeps at most 35
// characters.
void put_fixed(std::string& s, const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width - 1);
  field.resize(width, '\0');
  s += field;
}

// A NUL-terminated field of at most limit bytes at *at; nothing when the
// NUL is missing.
std::optional<std::string> nul_text(Bytes b, std::size_t* at, std::size_t limit) {
  // *at moves past the NUL only on success, which lets calls be chained field after field.
  std::string s;
  for (std::size_t i = *at; i < b.size(); ++i) {
    if (b[i] == 0) {
      *at = i + 1;
      return s;
    }
    // Tested after the NUL check, so a text of exactly limit bytes still passes.
    if (s.size() == limit) return std::nullopt;
    s.push_back(static_cast<char>(b[i]));
  }
  return std::nullopt;
}

// Offsets of the stored-message header.
constexpr std::size_t kFrom = 0, kTo = 36, kSubject = 72, kDate = 144, kDestNode = 166,
                      kOrigNode = 168, kOrigNet = 172, kDestNet = 174, kDestZone = 176,
                      kOrigZone = 178, kDestPoint = 180, kOrigPoint = 182, kAttribute = 186;

// Offsets of the packet header, and the fixed part of a packed message.
constexpr std::size_t kPacketHeaderSize = 58, kPktOrigNode = 0, kPktDestNode = 2, kPktType = 18,
                      kPktOrigNet = 20, kPktDestNet = 22, kPktPassword = 26, kPktOrigZone = 34,
                      kPktDestZone = 36, kPktCapabilityCopy = 40, kPktCapability = 44;
constexpr std::size_t kPackedFixedSize = 14, kPackedDateSize = 20;

}  // namespace

std::optional<StoredMsg> decode_stored_msg(const std::string& bytes) {
  Bytes b = bytes_of(bytes);
  if (b.size() < kStoredHeaderSize) return std::nullopt;
  StoredMsg m;
  m.from = fixed_text(b, kFrom, 36);
  m.to = fixed_text(b, kTo, 36);
  m.subject = fixed_text(b, kSubject, 72);
  m.date = fixed_text(b, kDate, 20);
  m.dest_node = get16(b, kDestNode);
  m.orig_node = get16(b, kOrigNode);
  m.orig_net = get16(b, kOrigNet);
  m.dest_net = get16(b, kDestNet);
  m.dest_zone = get16(b, kDestZone);
  m.orig_zone = get16(b, kOrigZone);
  m.dest_point = get16(b, kDestPoint);
  m.orig_point = get16(b, kOrigPoint);
  m.attribute = get16(b, kAttribute);
  std::string text = bytes.substr(kStoredHeaderSize);
  // Without a NUL, find gives npos and the whole remainder becomes the text.
  m.text = text.substr(0, text.find('\0'));
  return m;
}

std::string encode_stored_msg(const StoredMsg& m) {
  std::string s;
  put_fixed(s, m.from, 36);
  put_fixed(s, m.to, 36);
  put_fixed(s, m.subject, 72);
  put_fixed(s, m.date, 20);
  // The order must match the offsets above. The texts fill 164 bytes, so dest_node lands at 166
  // and attribute at 186; the zeros fill words the decoder does not read.
  for (std::uint16_t v : {std::uint16_t{0}, m.dest_node, m.orig_node, std::uint16_t{0}, m.orig_net,
                          m.dest_net, m.dest_zone, m.orig_zone, m.dest_point, m.orig_point,
                          std::uint16_t{0}, m.attribute, std::uint16_t{0}})
    put16(s, v);
  return s + m.text + std::string(1, '\0');
}

std::vector<StoredMsg> read_msg_folder(const std::string& dir) {
  std::vector<std::pair<unsigned long, StoredMsg>> found;
  for (const std::string& name : file_names(dir)) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The length test comes first: it keeps size() - 4 from wrapping and demands at least one
    // character before ".msg".
    if (lower.size() < 5 || lower.substr(lower.size() - 4) != ".msg") continue;
    const std::string stem = lower.substr(0, lower.size() - 4);
    if (stem.empty() || !std::all_of(stem.begin(), stem.end(), ::isdigit)) continue;
    auto m = decode_stored_msg(file_text(dir + "/" + name));
    // Files too short to decode are left out silently, so the result can be smaller than the
    // folder.
    if (!m) continue;
    m->file = name;
    found.emplace_back(std::stoul(stem), std::move(*m));
  }
  // Sorts by number, since by name "10.msg" would come before "2.msg".
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<StoredMsg> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Sets *error only on failure, and then drops messages already decoded. Bytes after the zero
// terminator are ignored.
std::optional<Packet> decode_packet(const std::string& bytes, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Packet> {
    if (error) *error = why;
    return std::nullopt;
  };
  Bytes b = bytes_of(bytes);
  if (b.size() < kPacketHeaderSize) return fail("shorter than a packet header");
  if (get16(b, kPktType) != 2) return fail("not a type-2 packet");
  Packet p;
  p.orig_node = get16(b, kPktOrigNode);
  p.dest_node = get16(b, kPktDestNode);
  p.orig_net = get16(b, kPktOrigNet);
  p.dest_net = get16(b, kPktDestNet);
  p.password = fixed_text(b, kPktPassword, 8);
  p.orig_zone = get16(b, kPktOrigZone);
  p.dest_zone = get16(b, kPktDestZone);
  // Both capability words are read low byte first, so a byte-swapped copy of 0x0001 shows up as
  // 0x0100.
  p.capability_copy = get16(b, kPktCapabilityCopy);
  p.capability = get16(b, kPktCapability);
  std::size_t at = kPacketHeaderSize;
  for (;;) {
    if (at + 2 > b.size()) return fail("no terminator");
    const std::uint16_t type = get16(b, at);
    if (type == 0) break;
    if (type != 2)
      return fail("message type " + std::to_string(type) + " at " + std::to_string(at));
    // Seven words and the date take 14 + 20 = 34 bytes; this check covers all the fixed reads
    // below.
    if (at + kPackedFixedSize + kPackedDateSize > b.size()) return fail("cut in a message header");
    PackedMsg m;
    m.orig_node = get16(b, at + 2);
    m.dest_node = get16(b, at + 4);
    m.orig_net = get16(b, at + 6);
    m.dest_net = get16(b, at + 8);
    m.attribute = get16(b, at + 10);
    m.date = fixed_text(b, at + kPackedFixedSize, kPackedDateSize);
    at += kPackedFixedSize + kPackedDateSize;
    // The fields follow one another as to, from, subject, text. Each is read only if the one
    // before succeeded, so testing text alone catches damage in any of them.
    auto to = nul_text(b, &at, 36);
    auto from = to ? nul_text(b, &at, 36) : std::nullopt;
    auto subject = from ? nul_text(b, &at, 72) : std::nullopt;
    auto text = subject ? nul_text(b, &at, b.size()) : std::nullopt;
    if (!text) return fail("a damaged message field");
    m.to = *to;
    m.from = *from;
    m.subject = *subject;
    m.text = *text;
    p.messages.push_back(std::move(m));
  }
  return p;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\n') {  // line feeds carry no meaning in FidoNet texts
      line.push_back(c);
    }
  }
  // Keeps a last line that has no CR, while a final CR adds no empty line: "A\r\rB" gives "A", "",
  // "B".
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Returns the first match's value, with or without a colon after the name; a line with no value
// gives "", not nullopt.
std::optional<std::string> kludge(const std::string& text, const std::string& name) {
  const std::string start = "\x01" + name;
  for (const std::string& line : text_lines(text)) {
    if (line.compare(0, start.size(), start) != 0) continue;
    std::size_t at = start.size();
    if (at < line.size() && line[at] == ':') ++at;
    // Looking for "TO" in "\x01TOPT 7" stops at "P" and skips the line.
    if (at < line.size() && line[at] != ' ') continue;  // a longer name
    while (at < line.size() && line[at] == ' ') ++at;
    return line.substr(at);
  }
  return std::nullopt;
}

std::optional<std::string> area_tag(const std::string& text) {
  auto lines = text_lines(text);
  // Only the very first line counts; "AREA:" further down is ordinary text.
  if (lines.empty() || lines[0].compare(0, 5, "AREA:") != 0) return std::nullopt;
  return lines[0].substr(5);
}

}  // namespace marlvex::interop
