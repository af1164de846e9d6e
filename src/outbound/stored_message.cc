/*
 * Converts between StoredMessage and the fixed header of a stored message, and extracts the text
 * that follows it. Encoding and decoding go through the same offset constants, so a field has to
 * be changed in both functions together. The decoder checks the length once, before its first
 * read, and the text reader copes with short input by itself.
 */
#include "outbound/stored_message.h"

#include <string_view>

#include "util/bytes.h"

namespace marlvex::outbound {

namespace {

// Every text field ends with at least one NUL, so a reader that stops at the
// first NUL never runs into the next field.
void put_field(util::MutableBytes b, std::size_t off, std::size_t width, const std::string& s) {
  // One byte of the width is kept back for the NUL: a 40-character name in a 36-byte field is cut
  // to 35 characters, while a 19-character date just fits its 20 bytes.
  std::string_view v(s);
  if (v.size() > width - 1) v = v.substr(0, width - 1);
  util::put_text(b, off, width, v, 0);
}

}  // namespace

std::array<std::uint8_t, kStoredHeaderSize> encode_stored_header(const StoredMessage& m) {
  std::array<std::uint8_t, kStoredHeaderSize> b{};
  put_field(b, kStoredFromOffset, kStoredNameWidth, m.from);
  put_field(b, kStoredToOffset, kStoredNameWidth, m.to);
  put_field(b, kStoredSubjectOffset, kStoredSubjectWidth, m.subject);
  put_field(b, kStoredDateOffset, kStoredDateWidth, m.date);
  util::put_le16(b, kStoredTimesReadOffset, m.times_read);
  util::put_le16(b, kStoredDestNodeOffset, m.dest_node);
  util::put_le16(b, kStoredOrigNodeOffset, m.orig_node);
  util::put_le16(b, kStoredCostOffset, m.cost);
  // The origin and destination fields do not keep one order in the header: the origin net comes
  // before the destination net, but the destination zone before the origin zone. Go by the offset
  // constants, not by a pattern.
  util::put_le16(b, kStoredOrigNetOffset, m.orig_net);
  util::put_le16(b, kStoredDestNetOffset, m.dest_net);
  util::put_le16(b, kStoredDestZoneOffset, m.dest_zone);
  util::put_le16(b, kStoredOrigZoneOffset, m.orig_zone);
  util::put_le16(b, kStoredDestPointOffset, m.dest_point);
  util::put_le16(b, kStoredOrigPointOffset, m.orig_point);
  util::put_le16(b, kStoredReplyToOffset, m.reply_to);
  util::put_le16(b, kStoredAttributeOffset, m.attribute);
  util::put_le16(b, kStoredNextReplyOffset, m.next_reply);
  return b;
}

std::optional<StoredMessage> decode_stored_header(std::span<const std::uint8_t> bytes) {
  // The reads below use fixed offsets up to byte 189, so this one test covers them all.
  if (bytes.size() < kStoredHeaderSize) return std::nullopt;
  StoredMessage m;
  // A field that another program filled to its full width is read whole, so 36 characters can come
  // back here; encoding that message again drops the last one.
  m.from = util::get_text(bytes, kStoredFromOffset, kStoredNameWidth);
  m.to = util::get_text(bytes, kStoredToOffset, kStoredNameWidth);
  m.subject = util::get_text(bytes, kStoredSubjectOffset, kStoredSubjectWidth);
  m.date = util::get_text(bytes, kStoredDateOffset, kStoredDateWidth);
  m.times_read = util::get_le16(bytes, kStoredTimesReadOffset);
  m.dest_node = util::get_le16(bytes, kStoredDestNodeOffset);
  m.orig_node = util::get_le16(bytes, kStoredOrigNodeOffset);
  m.cost = util::get_le16(bytes, kStoredCostOffset);
  m.orig_net = util::get_le16(bytes, kStoredOrigNetOffset);
  m.dest_net = util::get_le16(bytes, kStoredDestNetOffset);
  m.dest_zone = util::get_le16(bytes, kStoredDestZoneOffset);
  m.orig_zone = util::get_le16(bytes, kStoredOrigZoneOffset);
  m.dest_point = util::get_le16(bytes, kStoredDestPointOffset);
  m.orig_point = util::get_le16(bytes, kStoredOrigPointOffset);
  m.reply_to = util::get_le16(bytes, kStoredReplyToOffset);
  m.attribute = util::get_le16(bytes, kStoredAttributeOffset);
  m.next_reply = util::get_le16(bytes, kStoredNextReplyOffset);
  return m;
}

std::string stored_message_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  // The bound is tested before the byte is read, and input shorter than the header never enters
  // the loop.
  for (std::size_t i = kStoredHeaderSize; i < bytes.size() && bytes[i] != 0; ++i)
    text.push_back(static_cast<char>(bytes[i]));
  return text;
}

}  // namespace marlvex::outbound
