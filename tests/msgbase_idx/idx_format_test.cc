// The 64-byte .IDX record and its julian day numbers, byte for byte.
#include "msgbase/idx_format.h"

#include <gtest/gtest.h>

#include "idx_fixture.h"

namespace marlvex::msgbase {
namespace {

using fixture::bytes_text;

std::string pad(const std::string& s, std::size_t width) {
  return s + std::string(width - s.size(), ' ');
}

std::span<const std::uint8_t, kIdxRecordSize> as_record(const std::string& bytes) {
  EXPECT_EQ(bytes.size(), kIdxRecordSize);
  return std::span<const std::uint8_t, kIdxRecordSize>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), kIdxRecordSize);
}

struct RecordCase {
  const char* name;
  IdxRecord record;
  std::string bytes;  // written out field by field, little-endian
};

const RecordCase kRecords[] = {
    {"public, 1994",
     {128, 1, "ALL", "JOHN DOE", ' ', 34399},  // 03-07-94
     std::string("\x80\x00\x00\x00", 4) + std::string("\x01\x00\x00\x00", 4) + pad("ALL", 25) +
         pad("JOHN DOE", 25) + " " + "\x5F\x86" + std::string(3, '\0')},
    {"private, 2026",
     {4992, 300, "SYSOP", "A VERY LONG NAME OF 25 CH", '*', 46386},  // 12-31-26
     std::string("\x80\x13\x00\x00", 4) + std::string("\x2C\x01\x00\x00", 4) + pad("SYSOP", 25) +
         "A VERY LONG NAME OF 25 CH" + "*" + "\x32\xB5" + std::string(3, '\0')},
    {"killed",
     {-256, 7, "ALL", "X", ' ', 1},
     std::string("\x00\xFF\xFF\xFF", 4) + std::string("\x07\x00\x00\x00", 4) + pad("ALL", 25) +
         pad("X", 25) + " " + std::string("\x01\x00", 2) + std::string(3, '\0')},
};

TEST(IdxRecordLayout, EncodesAndDecodesEachField) {
  for (const RecordCase& c : kRecords) {
    EXPECT_EQ(bytes_text(encode_idx_record(c.record)), c.bytes) << c.name;
    const IdxRecord r = decode_idx_record(as_record(c.bytes));
    EXPECT_EQ(r.offset, c.record.offset) << c.name;
    EXPECT_EQ(r.number, c.record.number) << c.name;
    EXPECT_EQ(r.to, pad(c.record.to, 25)) << c.name;
    EXPECT_EQ(r.from, pad(c.record.from, 25)) << c.name;
    EXPECT_EQ(r.status, c.record.status) << c.name;
    EXPECT_EQ(r.date, c.record.date) << c.name;
  }
}

// The record of a message is taken from its header as stored.
TEST(IdxRecordLayout, RecordOfAHeader) {
  MsgHeader h;
  h.status = kStatusPrivate;
  h.number = 300;
  h.date = "12-31-26";
  h.to = "SYSOP";
  h.from = "A VERY LONG NAME OF 25 CHARACTERS AND MORE";
  const IdxRecord r = idx_record_for(h, 40);
  EXPECT_EQ(bytes_text(encode_idx_record(r)), kRecords[1].bytes);
  // The names are the header's bytes: what one encodes, the other holds.
  const auto header = encode_msg_header(h);
  EXPECT_EQ(bytes_text(encode_idx_record(r)).substr(kIdxFrom.offset, 25),
            bytes_text(header).substr(kMsgFrom.offset, 25));
}

TEST(IdxRecordLayout, HeaderBlockForTheReaders) {
  struct Case {
    std::int32_t offset;
    std::int32_t block;
  };
  const Case cases[] = {
      {0, 0},      // no message
      {128, 2},    // right after the base header
      {4992, 40},  //
      {-256, 3},   // killed: found like the .NDX finds it, the header says it is killed
      {64, 0},     // inside the base header
      {200, 0},    // inside a block
      {-100, 0},   //
      {INT32_MIN, 16777217},
  };
  for (const Case& c : cases) {
    IdxRecord r;
    r.offset = c.offset;
    EXPECT_EQ(idx_header_block(r), c.block) << c.offset;
  }
}

TEST(JulianDay, DaysFrom18991231) {
  struct Case {
    int year, month, day;
    std::int32_t julian;
  };
  const Case cases[] = {
      {1900, 1, 1, 1},      {1900, 3, 1, 60},  // 1900 had no leap day
      {1980, 1, 1, 29220},  {1994, 3, 7, 34399}, {1996, 3, 15, 35138},  {2000, 1, 1, 36525},
      {2000, 2, 29, 36584}, {2024, 4, 5, 45386}, {2026, 12, 31, 46386}, {2078, 12, 31, 65379},
  };
  for (const Case& c : cases)
    EXPECT_EQ(julian_day(c.year, c.month, c.day), c.julian)
        << c.year << "-" << c.month << "-" << c.day;
}

TEST(JulianDay, OfAHeaderDate) {
  struct Case {
    const char* date;
    std::uint16_t julian;
  };
  const Case cases[] = {
      {"01-01-80", 29220},
      {"03-15-96", 35138},
      {"01-01-00", 36525},
      {"04-05-24", 45386},
      {"12-31-78", 65379},  // yy < 79 is 20yy
      {"01-01-79", 28855},  // from 79 on 19yy
      {"12-31-26", 46386},
      {"02-31-94", 34395},  // past the month's end: counts on into March
      // No date: 0.
      {"13-07-94", 0},  // the import's month for an unknown month name
      {"00-07-94", 0},
      {"03-00-94", 0},
      {"03-32-94", 0},
      {"03/07/94", 0},
      {"3-7-94  ", 0},
      {"03-07-9", 0},
      {"", 0},
      {"\xB3\xB3-07-94", 0},  // bytes above 0x7F are no digits
  };
  for (const Case& c : cases) EXPECT_EQ(header_julian_day(c.date), c.julian) << c.date;
}

}  // namespace
}  // namespace marlvex::msgbase
