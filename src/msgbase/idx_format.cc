/*
 * Converts between the 64 raw bytes of an index record and IdxRecord, and between header blocks
 * and the byte offsets stored in it. When a message is written, idx_record_for builds the record
 * from its header, with header_julian_day packing the date, and encode_idx_record lays it out.
 * Reading runs decode_idx_record, then idx_header_block. No function keeps state, and bad dates or
 * offsets yield 0 instead of an error.
 */
#include "msgbase/idx_format.h"

#include "util/bytes.h"

namespace marlvex::msgbase {

namespace {

static_assert(julian_day(1900, 1, 1) == 1);
static_assert(julian_day(1980, 1, 1) == 29220);
// 2078 is the latest year header_julian_day can produce (yy 78), so its cast to 16 bits loses
// nothing.
static_assert(julian_day(2078, 12, 31) < 65536, "every header date fits 16 bits");

// The two digits at positions at and at + 1, or -1.
int two_digits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return -1;
  const auto hi = static_cast<unsigned char>(s[at]);
  const auto lo = static_cast<unsigned char>(s[at + 1]);
  if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
  return (hi - '0') * 10 + (lo - '0');
}

}  // namespace

IdxRecord decode_idx_record(std::span<const std::uint8_t, kIdxRecordSize> b) {
  IdxRecord r;
  r.offset = util::get_le32s(b, kIdxOffset.offset);
  r.number = util::get_le32s(b, kIdxNumber.offset);
  r.to = get_raw(b, kIdxTo);
  r.from = get_raw(b, kIdxFrom);
  r.status = b[kIdxStatus.offset];
  r.date = util::get_le16(b, kIdxDate.offset);
  return r;
}

std::array<std::uint8_t, kIdxRecordSize> encode_idx_record(const IdxRecord& r) {
  std::array<std::uint8_t, kIdxRecordSize> b{};
  util::put_le32(b, kIdxOffset.offset, static_cast<std::uint32_t>(r.offset));
  util::put_le32(b, kIdxNumber.offset, static_cast<std::uint32_t>(r.number));
  util::put_text(b, kIdxTo.offset, kIdxTo.width, r.to, ' ');
  util::put_text(b, kIdxFrom.offset, kIdxFrom.width, r.from, ' ');
  b[kIdxStatus.offset] = r.status;
  util::put_le16(b, kIdxDate.offset, r.date);
  return b;  // the reserved bytes stay zero
}

IdxRecord idx_record_for(const MsgHeader& h, std::int32_t block) {
  IdxRecord r;
  r.offset = static_cast<std::int32_t>(block_offset(block));
  r.number = h.number;
  r.to = h.to;
  r.from = h.from;
  r.status = h.status;
  r.date = header_julian_day(h.date);
  return r;
}

std::int32_t idx_header_block(const IdxRecord& r) {
  // The magnitude in 64 bits: the offset of INT32_MIN has none in 32.
  std::int64_t offset = r.offset;
  if (offset < 0) offset = -offset;
  const auto block_size = static_cast<std::int64_t>(kBlockSize);
  // Offsets below one block lie in the base header, which is block 1. So -256 gives block 3, while
  // 0 and 300 give 0.
  if (offset < block_size || offset % block_size != 0) return 0;
  return static_cast<std::int32_t>(offset / block_size + 1);
}

std::uint16_t header_julian_day(std::string_view date) {
  if (date.size() < 8 || date[2] != '-' || date[5] != '-') return 0;
  const int month = two_digits(date, 0);
  const int day = two_digits(date, 3);
  const int yy = two_digits(date, 6);
  // The -1 of two_digits fails these tests too. Month length is not checked: 02-31-94 passes and
  // gets the day number of 3 March 1994.
  if (month < 1 || month > 12 || day < 1 || day > 31 || yy < 0) return 0;
  const int year = yy < 79 ? 2000 + yy : 1900 + yy;
  return static_cast<std::uint16_t>(julian_day(year, month, day));
}

}  // namespace marlvex::msgbase
