#include "import/packet_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "config/fields.h"
#include "msgbase/text_to_base.h"
#include "util/bytes.h"

namespace marlvex::import {

namespace {

constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr int kKludge = 0x01;
constexpr int kMessageType = 2;
constexpr int kPadding = 0x1A;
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
  for (std::span<const std::uint8_t> w = in.window(); !w.empty(); w = in.window()) {
    std::size_t n = 0;
    while (n < w.size() && w[n] != kCr && w[n] != 0) ++n;
    if (line.size() < keep)
      line.append(reinterpret_cast<const char*>(w.data()), std::min(n, keep - line.size()));
    in.skip(n);
    if (n < w.size()) break;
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

// The type word 02 00 of a message `at` bytes on.
bool message_starts(PacketStream& in, std::size_t at = 0) {
  return in.peek(at) == kMessageType && in.peek(at + 1) == 0;
}

// Bytes that no header field holds: line ends and kludge marks belong to a
// text, 0x02 to the start of a message, 0x1A to padding.
bool breaks_a_field(int c) {
  return c < 0 || c == kCr || c == kLf || c == kKludge || c == kMessageType || c == kPadding;
}

// Whether the bytes `at` on read as a header field that ends at a NUL within
// `reach` characters; at then stands after that NUL.
bool field_ends_within(PacketStream& in, std::size_t& at, std::size_t reach) {
  for (std::size_t i = 0; i <= reach; ++i) {
    const int c = in.peek(at + i);
    if (c == 0) {
      at += i + 1;
      return true;
    }
    if (breaks_a_field(c)) return false;
  }
  return false;
}

// The field limits in reading order.
constexpr std::array<std::size_t, 4> kFieldLimits = {kDateLimit, kNameLimit, kNameLimit,
                                                     kSubjectLimit};
static_assert(kFieldReach + 1 + kNameLimit + kFieldReach + 1 + kNameLimit + kFieldReach + 1 +
                      kSubjectLimit + kFieldReach + 1 + 2 <=
                  PacketStream::kMaxLookAhead,
              "the look-ahead holds every field after the date");

// Whether a text begins `at` bytes on: not the next message or the end of
// the file, and an empty text (a NUL) only when no zero or end follows it
// (else it may as well be the terminator).
bool text_follows(PacketStream& in, std::size_t at) {
  const int c = in.peek(at);
  if (c < 0 || message_starts(in, at)) return false;
  return c != 0 || in.peek(at + 1) > 0;
}

// Whether the bytes `at` on read as the fields of `later` (their limits),
// each ending as a header field does, followed by a text.
bool header_rest_follows(PacketStream& in, std::size_t at, std::span<const std::size_t> later) {
  for (std::size_t limit : later)
    if (!field_ends_within(in, at, limit + kFieldReach)) return false;
  return text_follows(in, at);
}

// A field reached its limit without its NUL; `later` are the limits of the
// fields still to come. True when the bytes up to the next NUL are the rest
// of that field: they end as a header field does, and so does the rest of
// the header after them. False when the field lacks its NUL and the next
// field (or the text) begins here; also when both would fit, for a field cut
// at its limit leaves the bytes after it in place.
bool rest_of_field_follows(PacketStream& in, std::span<const std::size_t> later) {
  std::size_t at = 0;
  return field_ends_within(in, at, kFieldReach) && header_rest_follows(in, at, later);
}

// A field reached its limit and a NUL follows: normally its own. But when the
// header does not read on from after that NUL and does read on from it, the
// field lacks its NUL and the NUL ends an empty next field.
bool nul_is_the_next_fields(PacketStream& in, std::span<const std::size_t> later) {
  return !later.empty() && !header_rest_follows(in, 1, later) && header_rest_follows(in, 0, later);
}

// After the NUL that ends a text: goes on to where the next message or the
// terminator begins, or to the end of the file. Padding on the way is taken;
// one stretch of other bytes up to a NUL (the rest of a text that holds a
// NUL) is passed over and counted. False when a second such stretch comes:
// these bytes are no message, and the stream stays where they begin.
bool go_to_next_message(PacketStream& in, std::size_t& passed_over) {
  std::vector<std::uint8_t> none;
  bool passed = false;
  for (;;) {
    const int c = in.peek();
    // The end, a message, or the first byte of one that the file cuts short.
    if (c < 0 || (c == kMessageType && in.peek(1) <= 0)) return true;
    if (c == 0 && in.peek(1) < 0) return true;  // a terminator that the file cuts short
    if (c == 0 && in.peek(1) == 0) {
      // The terminator, and any zeros after it; a message right after the
      // zeros is read, else the terminator is left for the message loop.
      while (in.peek(2) == 0) in.get();
      if (message_starts(in, 2)) {
        in.get();
        in.get();
      }
      return true;
    }
    if (c == 0 || c == kPadding) {
      in.get();
      continue;
    }
    if (passed) return false;
    const std::size_t from = in.position();
    in.read_to_nul(none, 0);
    passed_over += in.position() - from;
    passed = true;
  }
}

// The text up to its first NUL, and on to the next message; false when the
// file ends before that NUL. A message whose fields (or AREA line, or
// kludges) the next message follows at once has an empty text.
bool read_text(PacketStream& in, std::vector<std::uint8_t>& text, MessageFaults& faults) {
  text.clear();
  if (message_starts(in)) return true;
  if (!in.read_to_nul(text, kTextKeep)) return false;
  faults.sync_lost = !go_to_next_message(in, faults.passed_over);
  return true;
}

}  // namespace

std::size_t read_packet_field(PacketStream& in, std::size_t limit, std::string& out, DupeKey& key,
                              FieldEnd* end) {
  out.clear();
  FieldEnd how = FieldEnd::kNul;
  for (;;) {
    if (out.size() == limit) {
      how = in.peek() == 0  ? FieldEnd::kNulAtLimit
            : in.peek() < 0 ? FieldEnd::kEndOfFile
                            : FieldEnd::kCut;
      break;
    }
    const std::span<const std::uint8_t> w = in.window();
    if (w.empty()) {
      how = FieldEnd::kEndOfFile;
      break;
    }
    // The field's bytes held at hand, up to its NUL or its limit, in one piece.
    const std::size_t most = std::min(w.size(), limit - out.size());
    const void* nul = std::memchr(w.data(), 0, most);
    const std::size_t n =
        nul == nullptr ? most
                       : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - w.data());
    out.append(reinterpret_cast<const char*>(w.data()), n);
    key.add(w.first(n));
    if (nul != nullptr) {
      in.skip(n + 1);
      break;
    }
    in.skip(n);
  }
  if (end != nullptr) *end = how;
  return out.size();
}

std::optional<outbound::PacketHeader> read_packet_header(PacketStream& in) {
  std::array<std::uint8_t, outbound::kPacketHeaderSize> b{};
  if (in.read(b) != b.size()) return std::nullopt;
  return outbound::decode_packet_header(b);
}

MessageRead read_packed_message(PacketStream& in, msgbase::InboundMessage& msg, TossMode mode,
                                std::uint16_t main_zone, DupeKey& key, MessageFaults* faults) {
  MessageFaults mended;
  if (faults == nullptr) faults = &mended;
  *faults = MessageFaults{};
  std::array<std::uint8_t, kPackedFixedPart>& h = msg.header;
  h.fill(0);
  std::size_t got = in.read(h);
  if (got == 0) return MessageRead::kEndOfFile;
  if (h[0] == 0 && (got == 1 || h[1] == 0)) return MessageRead::kEnd;
  if (h[0] != kMessageType) return MessageRead::kOutOfSync;
  if (got < h.size()) return MessageRead::kTruncated;
  msg.attribute = util::get_le16(h, msgbase::kHeaderAttributeOffset);

  key = DupeKey{};
  static constexpr const char* kFieldNames[] = {"date", "to name", "from name", "subject"};
  std::string* const fields[] = {&msg.date, &msg.to, &msg.from, &msg.subject};
  for (std::size_t i = 0; i < kFieldLimits.size(); ++i) {
    FieldEnd end = FieldEnd::kNul;
    read_packet_field(in, kFieldLimits[i], *fields[i], key, &end);
    if (end == FieldEnd::kEndOfFile) return MessageRead::kTruncated;
    const std::span<const std::size_t> later = std::span(kFieldLimits).subspan(i + 1);
    bool cut = false;
    if (end == FieldEnd::kNulAtLimit) {
      cut = nul_is_the_next_fields(in, later);
      if (!cut) in.get();
    } else if (end == FieldEnd::kCut) {
      cut = !rest_of_field_follows(in, later);
      if (!cut) {
        while (in.get() > 0) {
        }
      }
    }
    if (cut && faults->cut_field == nullptr) {
      faults->cut_field = kFieldNames[i];
      faults->cut_limit = kFieldLimits[i];
    }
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
  if (!read_text(in, msg.text, *faults)) return MessageRead::kTruncated;
  return MessageRead::kMessage;
}

}  // namespace marlvex::import
