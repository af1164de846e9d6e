#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "export/packets.h"

namespace marlvex::export_ {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PacketHeader, EncodesEveryFieldLittleEndian) {
  PacketHeader h;
  h.orig_node = 10;
  h.dest_node = 0x0102;
  h.year = 1994;
  h.month = 2;
  h.day = 3;
  h.hour = 9;
  h.minute = 5;
  h.second = 7;
  h.orig_net = 281;
  h.dest_net = 0x8001;
  h.orig_zone = 2;
  h.dest_zone = 1;
  auto b = encode_packet_header(h);
  Bytes expected = {
      10,   0,    0x02, 0x01, 0xCA, 0x07, 2, 0, 3, 0, 9, 0, 5, 0, 7, 0,  // nodes, date, time
      0,    0,    2,    0,                                               // baud, type 2
      0x19, 0x01, 0x01, 0x80,                                            // nets
      0x6B, 1,                                                           // product
      0,    0,    0,    0,    0,    0,    0, 0,                          // password
      2,    0,    1,    0,                                               // zones
  };
  expected.resize(kPacketHeaderSize, 0);  // the fill
  EXPECT_EQ(Bytes(b.begin(), b.end()), expected);

  PacketHeader back = decode_packet_header(b);
  EXPECT_EQ(back.dest_net, 0x8001);  // unsigned: a high byte 0x80 is no sign
  EXPECT_EQ(back.year, 1994);
  EXPECT_EQ(back.orig_zone, 2);
  EXPECT_EQ(back.product_code, 0x6B);
}

TEST(PackedMessage, EncodesFixedPartDateFieldAndStrings) {
  PackedMessage m;
  m.orig_node = 1;
  m.dest_node = 2;
  m.orig_net = 280;
  m.dest_net = 281;
  m.attribute = 1;
  m.date = "07 Mar 94  09:05:11";
  m.to = "Al";
  m.from = "Bo";
  m.subject = "Hi";
  Bytes expected = {2, 0, 1, 0, 2, 0, 0x18, 0x01, 0x19, 0x01, 1, 0, 0, 0};
  for (char c : std::string("07 Mar 94  09:05:11"))
    expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  for (const char* s : {"Al", "Bo", "Hi"}) {
    for (const char* p = s; *p; ++p) expected.push_back(static_cast<std::uint8_t>(*p));
    expected.push_back(0);
  }
  EXPECT_EQ(encode_packed_message(m), expected);

  std::size_t used = 0;
  auto back = decode_packed_message(expected, &used);
  ASSERT_TRUE(back);
  EXPECT_EQ(used, expected.size());
  EXPECT_EQ(back->date, m.date);
  EXPECT_EQ(back->subject, "Hi");
  EXPECT_EQ(back->dest_net, 281);
}

TEST(PackedMessage, StringsAreCutToWhatAReaderAccepts) {
  PackedMessage m;
  m.date = std::string(30, 'D');
  m.to = std::string(50, 'T');
  m.from = std::string("Ab\0cd", 5);  // an embedded NUL ends the string
  m.subject = std::string(100, 'S');
  Bytes b = encode_packed_message(m);
  EXPECT_EQ(b.size(), kPackedFixedSize + 36 + 3 + 72);
  EXPECT_EQ(b[kPackedFixedSize - 1], 0);  // the date field keeps its NUL
  auto back = decode_packed_message(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->date, std::string(19, 'D'));
  EXPECT_EQ(back->to, std::string(35, 'T'));
  EXPECT_EQ(back->from, "Ab");
  EXPECT_EQ(back->subject, std::string(71, 'S'));
}

TEST(PackedMessage, DamagedHeadersAreRefused) {
  PackedMessage m;
  m.to = "To";
  Bytes good = encode_packed_message(m);
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(decode_packed_message(cut)) << n;
  }
  Bytes no_nul(kPackedFixedSize, 0);
  no_nul.insert(no_nul.end(), 40, 'x');  // a to name without NUL within 36 bytes
  EXPECT_FALSE(decode_packed_message(no_nul));
}

TEST(FidoDate, FromPcboard) {
  struct Case {
    const char* date;
    const char* time;
    const char* text;
  } cases[] = {
      {"03-07-94", "09:05", "07 Mar 94  09:05:11"},
      {"12-31-93", "23:59", "31 Dec 93  23:59:11"},
      {"01-01-00", "00:00", "01 Jan 00  00:00:11"},
      {"13-01-94", "10:00", "01 ??? 94  10:00:11"},  // no month name: the width stays
      {"0", "1", "   ???     1    :11"},             // short fields read as blanks
  };
  for (const Case& c : cases) {
    std::string text = fido_date_from_pcboard(c.date, c.time);
    EXPECT_EQ(text, c.text) << c.date;
    EXPECT_EQ(text.size(), 19u);
  }
}

TEST(FidoDate, FromClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(fido_date_from_clock(762851107), "05 Mar 94   7:05:07");   // 1994-03-05 07:05:07
  EXPECT_EQ(fido_date_from_clock(946684799), "31 Dec 99  23:59:59");   // 1999-12-31 23:59:59
  EXPECT_EQ(fido_date_from_clock(1104537600), "01 Jan 05   0:00:00");  // 2005-01-01
}

}  // namespace
}  // namespace marlvex::export_
