/*
 * Translates the records of a message base between their stored bytes and the structs the program
 * works with. Numbers pass through the MBF helpers and text through fixed-width fields, each
 * placed by the Field constants of the header. The decoders take the bytes as they find them and
 * judge nothing, so checks such as those on block counts or block numbers are left to the caller.
 * There is no shared state, and the functions can be called in any order.
 */
#include "msgbase/base_format.h"

#include "msgbase/mbf.h"
#include "util/bytes.h"

namespace marlvex::msgbase {

namespace {

// Reads 4 bytes whatever the field's width says, so it suits only the 4-byte number fields.
std::int32_t get_mbf(util::Bytes b, const Field& f) { return mbf_to_long(b.subspan(f.offset, 4)); }

void put_mbf(util::MutableBytes b, const Field& f, std::int32_t v) {
  const auto m = long_to_mbf(v);
  for (std::size_t i = 0; i < m.size(); ++i) b[f.offset + i] = m[i];
}

void put_field(util::MutableBytes b, const Field& f, std::string_view s) {
  util::put_text(b, f.offset, f.width, s, ' ');
}

}  // namespace

// There is no bounds check: the span must hold offset + width bytes.
std::string get_raw(std::span<const std::uint8_t> b, const Field& f) {
  std::string s;
  s.reserve(f.width);
  for (std::size_t i = 0; i < f.width; ++i) s.push_back(static_cast<char>(b[f.offset + i]));
  return s;
}

MsgBaseHeader decode_msg_base_header(std::span<const std::uint8_t, kBaseNumbersSize> b) {
  MsgBaseHeader h;
  h.high = get_mbf(b, kBaseHigh);
  h.low = get_mbf(b, kBaseLow);
  h.active = get_mbf(b, kBaseActive);
  return h;
}

std::array<std::uint8_t, kBlockSize> encode_msg_base_header(const MsgBaseHeader& h) {
  std::array<std::uint8_t, kBlockSize> b{};
  // The fill has to come before the numbers, which then overwrite bytes 0 to 15; bytes 16 to 127
  // stay spaces.
  b.fill(' ');
  put_mbf(b, kBaseHigh, h.high);
  put_mbf(b, kBaseLow, h.low);
  put_mbf(b, kBaseActive, h.active);
  put_mbf(b, kBaseUnused, 0);
  return b;
}

// Text keeps its padding: a to name stored as "BOB" comes back as 25 characters, 22 of them
// spaces, until trim_field cuts them.
MsgHeader decode_msg_header(std::span<const std::uint8_t, kMsgHeaderSize> b) {
  MsgHeader h;
  h.status = b[kMsgStatus.offset];
  h.number = get_mbf(b, kMsgNumber);
  h.reference = get_mbf(b, kMsgReference);
  h.block_count = b[kMsgBlockCount.offset];
  h.date = get_raw(b, kMsgDate);
  h.time = get_raw(b, kMsgTime);
  h.to = get_raw(b, kMsgTo);
  h.reply_date = get_mbf(b, kMsgReplyDate);
  h.reply_time = get_raw(b, kMsgReplyTime);
  h.reply_status = b[kMsgReplyStatus.offset];
  h.from = get_raw(b, kMsgFrom);
  h.subject = get_raw(b, kMsgSubject);
  h.password = get_raw(b, kMsgPassword);
  h.active_flag = b[kMsgActiveFlag.offset];
  h.echo_flag = b[kMsgEchoFlag.offset];
  return h;
}

std::array<std::uint8_t, kMsgHeaderSize> encode_msg_header(const MsgHeader& h) {
  std::array<std::uint8_t, kMsgHeaderSize> b{};
  b[kMsgStatus.offset] = h.status;
  put_mbf(b, kMsgNumber, h.number);
  put_mbf(b, kMsgReference, h.reference);
  b[kMsgBlockCount.offset] = h.block_count;
  put_field(b, kMsgDate, h.date);
  put_field(b, kMsgTime, h.time);
  put_field(b, kMsgTo, h.to);
  put_mbf(b, kMsgReplyDate, h.reply_date);
  put_field(b, kMsgReplyTime, h.reply_time);
  b[kMsgReplyStatus.offset] = h.reply_status;
  put_field(b, kMsgFrom, h.from);
  put_field(b, kMsgSubject, h.subject);
  put_field(b, kMsgPassword, h.password);
  b[kMsgActiveFlag.offset] = h.active_flag;
  b[kMsgEchoFlag.offset] = h.echo_flag;
  return b;  // the reserved bytes stay zero
}

// Works from the end only, so a NUL or space inside the text stays, and a field of nothing but
// padding gives an empty string.
std::string trim_field(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return std::string(s.substr(0, n));
}

// Values of 1 or less are passed on unchanged; the caller has to treat them as no message.
MsgIndexEntry decode_index_entry(std::span<const std::uint8_t, kIndexEntrySize> b) {
  return MsgIndexEntry{mbf_to_long(b)};
}

std::array<std::uint8_t, kIndexEntrySize> encode_index_entry(const MsgIndexEntry& e) {
  return long_to_mbf(e.header_block);
}

}  // namespace marlvex::msgbase
