// The byte layout of type-2 packets: the 58-byte packet header, the header of
// one packed message, and the two FidoNet date texts.
#include <algorithm>
#include <ctime>

#include "outbound/packets.h"
#include "util/bytes.h"
#include "util/format.h"

namespace marlvex::outbound {
namespace {

// PacketHeader offsets.
constexpr std::size_t kPhOrigNode = 0;
constexpr std::size_t kPhDestNode = 2;
constexpr std::size_t kPhYear = 4;
// Counted from 0: prepare_packets stores tm_mon unchanged, so January is 0.
constexpr std::size_t kPhMonth = 6;
constexpr std::size_t kPhDay = 8;
constexpr std::size_t kPhHour = 10;
constexpr std::size_t kPhMinute = 12;
constexpr std::size_t kPhSecond = 14;
constexpr std::size_t kPhBaud = 16;
// The same offset as kPacketTypeOffset in netmail_packet.h, where the type is checked without
// decoding the header; the two must agree.
constexpr std::size_t kPhPacketType = 18;
constexpr std::size_t kPhOrigNet = 20;
constexpr std::size_t kPhDestNet = 22;
constexpr std::size_t kPhProductCode = 24;
constexpr std::size_t kPhProductRevision = 25;
constexpr std::size_t kPhPassword = 26;
constexpr std::size_t kPhOrigZone = 34;
constexpr std::size_t kPhDestZone = 36;
// The extended fields of a type 2+ header; fill in a plain one.
constexpr std::size_t kPhAuxNet = 38;
// Carries the capability word with its two bytes swapped, which is_type_2plus checks.
constexpr std::size_t kPhCapabilityCopy = 40;
constexpr std::size_t kPhProductCodeHigh = 42;
constexpr std::size_t kPhProductRevisionMinor = 43;
constexpr std::size_t kPhCapability = 44;
constexpr std::size_t kPhExtOrigZone = 46;
constexpr std::size_t kPhExtDestZone = 48;
constexpr std::size_t kPhOrigPoint = 50;
constexpr std::size_t kPhDestPoint = 52;
constexpr std::size_t kPhProductData = 54;

constexpr std::uint16_t kCapabilityType2Plus = 0x0001;
// A net of 0xFFFF in a point's header says that the real net is in the aux net field.
constexpr std::uint16_t kPointNet = 0xFFFF;

// PackedMessage offsets.
constexpr std::size_t kPmMessageType = 0;
constexpr std::size_t kPmOrigNode = 2;
constexpr std::size_t kPmDestNode = 4;
constexpr std::size_t kPmOrigNet = 6;
constexpr std::size_t kPmDestNet = 8;
constexpr std::size_t kPmAttribute = 10;
constexpr std::size_t kPmCost = 12;
constexpr std::size_t kPmDate = 14;

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends the text, cut at a NUL and to width - 1 characters, and its NUL, so
// that a reader finds every string within its width.
void append_string(std::vector<std::uint8_t>& out, std::string_view s, std::size_t width) {
  // find() gives npos, the largest value, when there is no NUL, so the minimum then falls to the
  // other two. A 40-character name with width 36 is cut to 35 characters plus the NUL. width must
  // be at least 1, or width - 1 wraps.
  std::size_t n = std::min({s.size(), s.find('\0'), width - 1});
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(s[i]));
  out.push_back(0);
}

// Reads a NUL-terminated string of at most width bytes (NUL included) at
// pos; false when no NUL comes within the width or the buffer.
bool take_string(util::Bytes b, std::size_t& pos, std::size_t width, std::string& s) {
  s.clear();
  // Both bounds matter: a width of 36 allows 35 characters and the NUL, and the buffer may end
  // sooner. On failure pos stays where it was, while s holds what was read.
  for (std::size_t i = 0; i < width && pos + i < b.size(); ++i) {
    std::uint8_t c = b[pos + i];
    if (c == 0) {
      pos += i + 1;
      return true;
    }
    s.push_back(static_cast<char>(c));
  }
  return false;
}

// A space stands in for a missing character, so short date or time text cannot shift the columns.
char char_at(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : ' '; }

}  // namespace

std::array<std::uint8_t, kPacketHeaderSize> encode_packet_header(const PacketHeader& h) {
  // Each field is written at its own offset, so the bytes do not depend on the order or padding of
  // the PacketHeader struct.
  std::array<std::uint8_t, kPacketHeaderSize> b{};
  util::put_le16(b, kPhOrigNode, h.orig_node);
  util::put_le16(b, kPhDestNode, h.dest_node);
  util::put_le16(b, kPhYear, h.year);
  util::put_le16(b, kPhMonth, h.month);
  util::put_le16(b, kPhDay, h.day);
  util::put_le16(b, kPhHour, h.hour);
  util::put_le16(b, kPhMinute, h.minute);
  util::put_le16(b, kPhSecond, h.second);
  util::put_le16(b, kPhBaud, h.baud);
  util::put_le16(b, kPhPacketType, h.packet_type);
  util::put_le16(b, kPhOrigNet, h.orig_net);
  util::put_le16(b, kPhDestNet, h.dest_net);
  b[kPhProductCode] = h.product_code;
  b[kPhProductRevision] = h.product_revision;
  for (std::size_t i = 0; i < h.password.size(); ++i) b[kPhPassword + i] = h.password[i];
  util::put_le16(b, kPhOrigZone, h.orig_zone);
  util::put_le16(b, kPhDestZone, h.dest_zone);
  util::put_le16(b, kPhAuxNet, h.aux_net);
  util::put_le16(b, kPhCapabilityCopy, h.capability_copy);
  b[kPhProductCodeHigh] = h.product_code_high;
  b[kPhProductRevisionMinor] = h.product_revision_minor;
  util::put_le16(b, kPhCapability, h.capability);
  util::put_le16(b, kPhExtOrigZone, h.ext_orig_zone);
  util::put_le16(b, kPhExtDestZone, h.ext_dest_zone);
  util::put_le16(b, kPhOrigPoint, h.orig_point);
  util::put_le16(b, kPhDestPoint, h.dest_point);
  for (std::size_t i = 0; i < h.product_data.size(); ++i) b[kPhProductData + i] = h.product_data[i];
  return b;
}

// The span's fixed extent of 58 bytes replaces a length check. No value is judged here, so the
// packet type is for the caller to test.
PacketHeader decode_packet_header(std::span<const std::uint8_t, kPacketHeaderSize> b) {
  PacketHeader h;
  h.orig_node = util::get_le16(b, kPhOrigNode);
  h.dest_node = util::get_le16(b, kPhDestNode);
  h.year = util::get_le16(b, kPhYear);
  h.month = util::get_le16(b, kPhMonth);
  h.day = util::get_le16(b, kPhDay);
  h.hour = util::get_le16(b, kPhHour);
  h.minute = util::get_le16(b, kPhMinute);
  h.second = util::get_le16(b, kPhSecond);
  h.baud = util::get_le16(b, kPhBaud);
  h.packet_type = util::get_le16(b, kPhPacketType);
  h.orig_net = util::get_le16(b, kPhOrigNet);
  h.dest_net = util::get_le16(b, kPhDestNet);
  h.product_code = b[kPhProductCode];
  h.product_revision = b[kPhProductRevision];
  for (std::size_t i = 0; i < h.password.size(); ++i) h.password[i] = b[kPhPassword + i];
  h.orig_zone = util::get_le16(b, kPhOrigZone);
  h.dest_zone = util::get_le16(b, kPhDestZone);
  h.aux_net = util::get_le16(b, kPhAuxNet);
  h.capability_copy = util::get_le16(b, kPhCapabilityCopy);
  h.product_code_high = b[kPhProductCodeHigh];
  h.product_revision_minor = b[kPhProductRevisionMinor];
  h.capability = util::get_le16(b, kPhCapability);
  h.ext_orig_zone = util::get_le16(b, kPhExtOrigZone);
  h.ext_dest_zone = util::get_le16(b, kPhExtDestZone);
  h.orig_point = util::get_le16(b, kPhOrigPoint);
  h.dest_point = util::get_le16(b, kPhDestPoint);
  for (std::size_t i = 0; i < h.product_data.size(); ++i) h.product_data[i] = b[kPhProductData + i];
  return h;
}

bool is_type_2plus(const PacketHeader& h) {
  // A capability of 0x0001 needs a copy of 0x0100, which swaps to 0x0001. The cast drops the bits
  // that the left shift pushes above 16.
  const std::uint16_t swapped =
      static_cast<std::uint16_t>((h.capability_copy >> 8) | (h.capability_copy << 8));
  // The bit test is needed as well: a plain header with zeros in both words would pass the
  // comparison alone.
  return (h.capability & kCapabilityType2Plus) != 0 && h.capability == swapped;
}

PacketOrigin packet_origin(const PacketHeader& h) {
  PacketOrigin o;
  o.address.zone = h.orig_zone;
  o.address.net = h.orig_net;
  o.address.node = h.orig_node;
  o.address.point = 0;
  // In a plain header the extended fields are fill, so the basic address is returned with point 0.
  if (!is_type_2plus(h)) return o;
  o.point_known = true;
  // A zero extended zone counts as not given, and the basic zone stays.
  if (h.ext_orig_zone != 0) o.address.zone = h.ext_orig_zone;
  o.address.point = h.orig_point;
  // For point 7 with net 0xFFFF and aux net 5020 the address gets net 5020; with point 0 the net
  // is kept even when it is 0xFFFF.
  if (h.orig_point != 0 && h.orig_net == kPointNet) o.address.net = h.aux_net;
  return o;
}

std::vector<std::uint8_t> encode_packed_message(const PackedMessage& m) {
  // The strings are appended right after this zeroed part, so its size has to equal kPmDate +
  // kPackedDateWidth, where decoding looks for the to name. The message text is not included.
  std::vector<std::uint8_t> out(kPackedFixedSize, 0);
  util::put_le16(out, kPmMessageType, m.message_type);
  util::put_le16(out, kPmOrigNode, m.orig_node);
  util::put_le16(out, kPmDestNode, m.dest_node);
  util::put_le16(out, kPmOrigNet, m.orig_net);
  util::put_le16(out, kPmDestNet, m.dest_net);
  util::put_le16(out, kPmAttribute, m.attribute);
  util::put_le16(out, kPmCost, m.cost);
  // The date field is always 20 bytes: the text, cut to 19, and NULs.
  util::put_text(out, kPmDate, kPackedDateWidth - 1,
                 std::string_view(m.date).substr(0, kPackedDateWidth - 1), 0);
  append_string(out, m.to, kPackedNameWidth);
  append_string(out, m.from, kPackedNameWidth);
  append_string(out, m.subject, kPackedSubjectWidth);
  return out;
}

std::optional<PackedMessage> decode_packed_message(util::Bytes b, std::size_t* used) {
  // This covers the reads at fixed offsets; the strings after them check their own bounds. The
  // message type is not checked.
  if (b.size() < kPackedFixedSize) return std::nullopt;
  PackedMessage m;
  m.message_type = util::get_le16(b, kPmMessageType);
  m.orig_node = util::get_le16(b, kPmOrigNode);
  m.dest_node = util::get_le16(b, kPmDestNode);
  m.orig_net = util::get_le16(b, kPmOrigNet);
  m.dest_net = util::get_le16(b, kPmDestNet);
  m.attribute = util::get_le16(b, kPmAttribute);
  m.cost = util::get_le16(b, kPmCost);
  m.date = util::get_text(b, kPmDate, kPackedDateWidth);
  std::size_t pos = kPmDate + kPackedDateWidth;
  if (!take_string(b, pos, kPackedNameWidth, m.to) ||
      !take_string(b, pos, kPackedNameWidth, m.from) ||
      !take_string(b, pos, kPackedSubjectWidth, m.subject))
    return std::nullopt;
  // The offset just past the subject's NUL; it is written only on success.
  if (used != nullptr) *used = pos;
  return m;
}

// The day comes from positions 3 and 4 and the year from 6 and 7, copied without a digit check.
// The result is 19 characters, which with a NUL fill the 20-byte date field; time5 gives five of
// them and a fixed :11 follows.
std::string fido_date_from_pcboard(std::string_view date8, std::string_view time5) {
  // date8 is "mm-dd-yy". A month outside 01 to 12 has no name; "???" keeps
  // the text at its 19 characters.
  int month = 0;
  char m1 = char_at(date8, 0), m2 = char_at(date8, 1);
  // '0' and '3' give 3, so Mar; a non-digit in either place leaves 0, which has no name.
  if (m1 >= '0' && m1 <= '9' && m2 >= '0' && m2 <= '9') month = (m1 - '0') * 10 + (m2 - '0');
  const char* name = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "???";
  std::string time(5, ' ');
  for (std::size_t i = 0; i < 5; ++i) time[i] = char_at(time5, i);
  return util::format("%c%c %3s %c%c  %5s:11", char_at(date8, 3), char_at(date8, 4), name,
                      char_at(date8, 6), char_at(date8, 7), time.c_str());
}

std::string fido_date_from_clock(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // tm_year counts from 1900, so 126 gives 26. The hour is padded with a space, the other numbers
  // with a zero, which keeps the text at 19 characters.
  return util::format("%02d %3s %02d  %2d:%02d:%02d", tm.tm_mday, kMonthNames[tm.tm_mon],
                      tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace marlvex::outbound
