// The layout of the .IDX file that PCBoard 15 keeps beside a MSGS file (the
// same name with ".IDX" appended, as ".NDX" is for the old index). It is a
// flat array of 64-byte records, one per message number from the base's low
// number to its high number, not pre-formatted: the record of message n is
// at byte (n - low) * 64 and the file ends after the record of message high.
//
// Unlike the MSGS and .NDX files, its numbers are plain little-endian
// integers, not MBF singles. Records are decoded from and encoded into byte
// spans through the little-endian helpers; no struct is laid over a buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/base_format.h"

namespace marlvex::msgbase {

constexpr std::size_t kIdxRecordSize = 64;

constexpr Field kIdxOffset{0, 4};     // signed: header offset; 0 none, negative killed
constexpr Field kIdxNumber{4, 4};     // signed: the message number
constexpr Field kIdxTo{8, 25};        // as in the message header: blank padded, no NUL
constexpr Field kIdxFrom{33, 25};     // likewise
constexpr Field kIdxStatus{58, 1};    // the status character of the message header
constexpr Field kIdxDate{59, 2};      // unsigned: the message date as a julian day
constexpr Field kIdxReserved{61, 3};  // zero

struct IdxRecord {
  // Byte offset of the message's header in the MSGS file: 0 when the number
  // has no message, positive for an active message, negated for a killed one.
  std::int32_t offset = 0;
  std::int32_t number = 0;
  std::string to;    // the full width as stored
  std::string from;  // the full width as stored
  std::uint8_t status = kStatusPublic;
  std::uint16_t date = 0;  // julian_day of the header date; 0 when it is no date
};

IdxRecord decode_idx_record(std::span<const std::uint8_t, kIdxRecordSize> b);
// to and from are cut to 25 characters and padded with spaces; the reserved
// bytes are zero.
std::array<std::uint8_t, kIdxRecordSize> encode_idx_record(const IdxRecord& r);

// The record of a message whose header h lies at the block: its offset,
// number, names, status and date as the header has them.
IdxRecord idx_record_for(const MsgHeader& h, std::int32_t block);

// The header block a record points at, for the readers: its offset as a block
// number when the offset (killed or not) is a whole number of blocks past the
// base header; 0 (no message) for an offset of 0 or one inside a block.
// A killed message is found like one that the .NDX names: its header says
// it is no longer active.
std::int32_t idx_header_block(const IdxRecord& r);

// Byte offset in the .IDX of the record for message number n.
constexpr std::int64_t idx_offset(std::int32_t number, std::int32_t low) {
  return (static_cast<std::int64_t>(number) - low) * static_cast<std::int64_t>(kIdxRecordSize);
}

// The day number of a date of the Gregorian calendar, counted from
// 1899-12-31: 1900-01-01 is 1, 1980-01-01 is 29220. A day past the end of its
// month counts on into the next month.
constexpr std::int32_t julian_day(int year, int month, int day) {
  // Days from 1970-01-01 of a proleptic Gregorian date (years start in March,
  // so the leap day ends a year), moved to the epoch 1899-12-31.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int32_t from_1970 = era * 146097 + day_of_era - 719468;
  return from_1970 + 25568;
}

// The julian day of a message header's date "mm-dd-yy": a two-digit year yy
// is 20yy when yy < 79, else 19yy. 0 when the text is no such date (other
// than digits at the number places, a month outside 1 to 12, as the import
// stores for an unknown month name, or a day outside 1 to 31).
std::uint16_t header_julian_day(std::string_view date);

}  // namespace marlvex::msgbase
