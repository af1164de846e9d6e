#include "import/packet_reader.h"

#include <array>

#include "config/fields.h"
#include "msgbase/text_to_base.h"
#include "util/bytes.h"

namespace marlvex::import {

namespace {

constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr int kKludge = 0x01;
constexpr int kMessageType = 2;
constexpr char kAreaPrefix[] = "AREA:";
constexpr std::size_t kAreaPrefixLength = sizeof kAreaPrefix - 1;
inline constexpr const char kNetmailTag[] = "MATRIX";

void skip_if(PacketStream& in, int byte) {
  if (in.peek() == byte) in.get();
}

// The rest of a line up to (not including) its CR, or up to the NUL that
// ends the message, or to the end of the file; at most keep characters of
// it are kept.
std::string read_line(PacketStream& in, std::size_t keep = std::string::npos) {
  std::string line;
  for (int c = in.peek(); c >= 0 && c != kCr && c != 0; c = in.peek()) {
    in.get();
    if (line.size() < keep) line.push_back(static_cast<char>(c));
  }
  return line;
}

bool area_line_follows(PacketStream& in) {
  for (std::size_t i = 0; i < kAreaPrefixLength; ++i)
    if (in.peek(i) != static_cast<unsigned char>(kAreaPrefix[i])) return false;
  int first = in.peek(kAreaPrefixLength);
  return first >= 0 && first != kCr && first != 0;
}

void read_kludges(PacketStream& in, msgbase::InboundMessage& msg, TossMode mode, DupeKey& key) {
  while (in.peek() == kKludge && in.peek(1) != kCr) {
    in.get();
    std::string line = read_line(in);
    if (!line.empty() && line[0] == 'M') key.add(line);
    if (line.starts_with('C') && msg.charset.empty())
      msg.charset.assign(msgbase::charset_of_kludge(line));
    if (mode == TossMode::kToss && msg.kludges.size() + line.size() + 2 <= kKludgeBlockLimit)
      msg.kludges += "\x01" + line + "\r";
    skip_if(in, kCr);
    skip_if(in, kLf);
  }
}

// The text up to its NUL; false when the file ends first.
bool read_text(PacketStream& in, std::vector<std::uint8_t>& text) {
  text.clear();
  return in.read_to_nul(text, kTextKeep);
}

}  // namespace

std::size_t read_packet_field(PacketStream& in, std::size_t limit, std::string& out, DupeKey& key,
                              FieldEnd* end) {
  out.clear();
  FieldEnd how = FieldEnd::kNul;
  for (;;) {
    int c = in.get();
    if (c < 0) {
      how = FieldEnd::kEndOfFile;
      break;
    }
    if (c == 0) break;
    if (out.size() == limit) {
      // Cut: the rest of the field up to its NUL is skipped.
      how = FieldEnd::kCut;
      while ((c = in.get()) > 0) {
      }
      if (c < 0) how = FieldEnd::kEndOfFile;
      break;
    }
    out.push_back(static_cast<char>(c));
    key.add(static_cast<std::uint8_t>(c));
  }
  if (end != nullptr) *end = how;
  return out.size();
}

std::optional<export_::PacketHeader> read_packet_header(PacketStream& in) {
  std::array<std::uint8_t, export_::kPacketHeaderSize> b{};
  if (in.read(b) != b.size()) return std::nullopt;
  return export_::decode_packet_header(b);
}

MessageRead read_packed_message(PacketStream& in, msgbase::InboundMessage& msg, TossMode mode,
                                std::uint16_t main_zone, DupeKey& key) {
  std::array<std::uint8_t, kPackedFixedPart>& h = msg.header;
  h.fill(0);
  std::size_t got = in.read(h);
  if (got == 0) return MessageRead::kEndOfFile;
  if (h[0] == 0 && (got == 1 || h[1] == 0)) return MessageRead::kEnd;
  if (h[0] != kMessageType) return MessageRead::kOutOfSync;
  if (got < h.size()) return MessageRead::kTruncated;
  msg.attribute = util::get_le16(h, msgbase::kHeaderAttributeOffset);

  key = DupeKey{};
  FieldEnd end = FieldEnd::kNul;
  for (auto [field, limit] : {std::pair{&msg.date, kDateLimit},
                              {&msg.to, kNameLimit},
                              {&msg.from, kNameLimit},
                              {&msg.subject, kSubjectLimit}}) {
    read_packet_field(in, limit, *field, key, &end);
    if (end == FieldEnd::kEndOfFile) return MessageRead::kTruncated;
  }
  msg.to_as_sent = msg.to;
  msg.from_as_sent = msg.from;
  config::to_upper(msg.to);
  config::to_upper(msg.from);

  msg.kludges.clear();
  msg.charset.clear();
  msg.origin_zone = main_zone;
  msg.origin_point = 0;
  msg.seen_by = msg.path = std::string::npos;
  msg.duplicate = false;
  msg.netmail = !area_line_follows(in);
  if (msg.netmail) {
    msg.area_tag = kNetmailTag;
  } else {
    for (std::size_t i = 0; i < kAreaPrefixLength; ++i) in.get();
    msg.area_tag = read_line(in, kAreaTagLimit);
  }
  skip_if(in, kCr);
  skip_if(in, kLf);
  if (!msg.netmail) read_kludges(in, msg, mode, key);
  if (!read_text(in, msg.text)) return MessageRead::kTruncated;
  return MessageRead::kMessage;
}

}  // namespace marlvex::import
