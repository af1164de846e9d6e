/*
 * Checks the byte layout of packet headers and packed messages, and the two ways to make their
 * 19-character date text. Headers and messages are encoded and compared with bytes written out by
 * hand, then decoded again, so an error made alike in both directions still shows. Captured header
 * bytes, changed a word at a time, test how packet_origin chooses between plain and extended
 * fields. Cut or unterminated messages must be refused by the decoder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "outbound/packets.h"

namespace marlvex::outbound {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Words are stored low byte first: 1994 is 0x07CA and becomes CA 07, net 281 is 0x0119 and becomes
// 19 01. The product bytes 0x6B and 1 are not set here, so they must appear without the caller's
// help.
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
  // The bytes above end with the zones at offset 37. The extended fields behind them are not set
  // in h and must come out as zeros.
  expected.resize(kPacketHeaderSize, 0);  // the fill
  EXPECT_EQ(Bytes(b.begin(), b.end()), expected);

  PacketHeader back = decode_packet_header(b);
  EXPECT_EQ(back.dest_net, 0x8001);  // unsigned: a high byte 0x80 is no sign
  EXPECT_EQ(back.year, 1994);
  EXPECT_EQ(back.orig_zone, 2);
  EXPECT_EQ(back.product_code, 0x6B);
}

// Reads two digits and skips one separator per step, so the input needs exactly one character
// between pairs. The bound i + 1 keeps a lone last digit out.
Bytes hex_bytes(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
    b.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return b;
}

// The span has a fixed extent, so b must hold exactly kPacketHeaderSize bytes; another length is
// undefined behaviour, not a failed test.
PacketHeader header_of(const Bytes& b) {
  return decode_packet_header(std::span<const std::uint8_t, kPacketHeaderSize>(b.data(), b.size()));
}

// The origin of the header as the systems that write them mean it.
TEST(PacketHeader, RealOriginOfType2AndType2Plus) {
  // From the point 2:280/1.5 to 2:280/1: as CrashMail II 1.7 writes it (the
  // real net kept at 20, the point at 50), and in the form with the net
  // 0xFFFF and the boss's net in the auxiliary field at 38.
  const Bytes crashmail = hex_bytes(
      "01 00 01 00 ea 07 0b 00 1a 00 0c 00 00 00 37 00 00 00 02 00 18 01 18 01 fe 01 53 45 "
      "43 52 45 54 00 00 02 00 02 00 00 00 00 01 00 07 01 00 02 00 02 00 05 00 00 00 00 00 "
      "00 00");
  // Same sender in the other form: the net at 20 becomes 0xFFFF and the real one moves to 38,
  // where 18 01 is 0x0118, or 280.
  Bytes aux_net = crashmail;
  aux_net[20] = aux_net[21] = 0xFF;
  aux_net[38] = 0x18;
  aux_net[39] = 0x01;
  // Takes the header by value, so crashmail and aux_net stay intact and calls can be nested to
  // change several words of one copy.
  auto changed = [](Bytes b, std::size_t at, std::uint8_t low, std::uint8_t high) {
    b[at] = low;
    b[at + 1] = high;
    return b;
  };
  // The extended fields count when bit 0 of the capability word at 44 is set and the word at 40 is
  // its byte-swapped copy, as 0x0001 and 0x0100. Then the zone at 46 wins over the one at 34
  // unless it is 0. Otherwise they are ignored: in the last row 46 still holds 2, yet the zone is
  // 0.
  struct Case {
    const char* what;
    Bytes header;
    config::FtnAddress origin;
    bool point_known;
  } cases[] = {
      {"crashmail's point", crashmail, {2, 280, 1, 5}, true},
      {"net 0xFFFF and the auxiliary net", aux_net, {2, 280, 1, 5}, true},
      {"zone only at 34", changed(crashmail, 46, 0, 0), {2, 280, 1, 5}, true},
      {"the extended zone first", changed(crashmail, 46, 3, 0), {3, 280, 1, 5}, true},
      {"a node in 2+", changed(crashmail, 50, 0, 0), {2, 280, 1, 0}, true},
      // The auxiliary net serves points only.
      {"a node with net 0xFFFF",
       changed(changed(aux_net, 50, 0, 0), 38, 0x18, 0x01),
       {2, 0xFFFF, 1, 0},
       true},
      // Not 2+: the plain fields, no point.
      {"copy not byte-swapped", changed(aux_net, 40, 0x01, 0x00), {2, 0xFFFF, 1, 0}, false},
      {"capability without bit 0",
       changed(changed(aux_net, 40, 0, 2), 44, 2, 0),
       {2, 0xFFFF, 1, 0},
       false},
      {"no capability word",
       changed(changed(crashmail, 40, 0, 0), 44, 0, 0),
       {2, 280, 1, 0},
       false},
      {"no zone at all",
       changed(changed(changed(crashmail, 40, 0, 0), 44, 0, 0), 34, 0, 0),
       {0, 280, 1, 0},
       false},
  };
  for (const Case& c : cases) {
    PacketOrigin o = packet_origin(header_of(c.header));
    EXPECT_EQ(o.address, c.origin) << c.what << ": " << config::address_text(o.address);
    EXPECT_EQ(o.point_known, c.point_known) << c.what;
  }

  // Every extended field is read, and written back to the same bytes.
  PacketHeader h = header_of(crashmail);
  EXPECT_TRUE(is_type_2plus(h));
  EXPECT_EQ(h.capability, 0x0001);
  EXPECT_EQ(h.capability_copy, 0x0100);
  EXPECT_EQ(h.product_revision_minor, 7);
  EXPECT_EQ(h.ext_orig_zone, 2);
  EXPECT_EQ(h.ext_dest_zone, 2);
  EXPECT_EQ(h.orig_point, 5);
  EXPECT_EQ(h.dest_point, 0);
  // Comparing the whole header also covers bytes that have no check of their own above, such as
  // the password and the trailing fill.
  auto again = encode_packet_header(h);
  EXPECT_EQ(Bytes(again.begin(), again.end()), crashmail);
  h = header_of(aux_net);
  EXPECT_EQ(h.aux_net, 280);
  again = encode_packet_header(h);
  EXPECT_EQ(Bytes(again.begin(), again.end()), aux_net);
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
  // The 14 bytes of seven words: type 2, both nodes, both nets, the attribute and a zero. The date
  // with its NUL takes 20 more, which completes the fixed part of 34 bytes.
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
  // Each string is one longer than fits or more. With the NUL, the date may take 20 bytes, the
  // names 36 and the subject 72, so 19, 35 and 71 characters survive.
  m.date = std::string(30, 'D');
  m.to = std::string(50, 'T');
  // The explicit length 5 is needed, because building the string from the literal alone would stop
  // at the NUL and test nothing.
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
  // Tries each shorter length from 0 up, including the one that lacks just the final NUL of the
  // subject.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(decode_packed_message(cut)) << n;
  }
  Bytes no_nul(kPackedFixedSize, 0);
  no_nul.insert(no_nul.end(), 40, 'x');  // a to name without NUL within 36 bytes
  EXPECT_FALSE(decode_packed_message(no_nul));
}

TEST(FidoDate, FromPcboard) {
  // The time has no seconds, and 11 stands in their place in each row. In the last row the five
  // time characters are copied as one field, so "1" becomes "1" and four blanks, without a colon.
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
  // Unlike the form above, the hour is padded with a blank instead of a zero, which keeps the
  // width at 19. The zone is set to UTC first because the expected texts are UTC times.
  EXPECT_EQ(fido_date_from_clock(762851107), "05 Mar 94   7:05:07");   // 1994-03-05 07:05:07
  EXPECT_EQ(fido_date_from_clock(946684799), "31 Dec 99  23:59:59");   // 1999-12-31 23:59:59
  EXPECT_EQ(fido_date_from_clock(1104537600), "01 Jan 05   0:00:00");  // 2005-01-01
}

}  // namespace
}  // namespace marlvex::outbound
