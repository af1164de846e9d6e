/*
 * Checks the 190-byte header of a stored message and the text behind it, in both directions. One
 * sample message is encoded and compared with bytes laid out by hand, then decoded again to show
 * that the two functions agree. The remaining tests cover the edges: text too long for its field,
 * a header cut short, fields without a NUL, and message text with or without an end mark.
 */
#include "outbound/stored_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlvex::outbound {
namespace {

// Apart from the attribute, the numbers run through the bytes 01 to 18 without repeating one, so
// two swapped fields or a swapped byte order show up in the comparison.
StoredMessage sample() {
  StoredMessage m;
  m.from = "Sysop Name";
  m.to = "Node Sysop";
  m.subject = "C:\\OUT\\0000ffff.MO0";
  m.date = "07 Mar 94  09:05:11";
  m.times_read = 0x0102;
  m.dest_node = 0x0304;
  m.orig_node = 0x0506;
  m.cost = 0x0708;
  m.orig_net = 0x090A;
  m.dest_net = 0x0B0C;
  m.dest_zone = 0x0D0E;
  m.orig_zone = 0x0F10;
  m.dest_point = 0x1112;
  m.orig_point = 0x1314;
  m.reply_to = 0x1516;
  m.attribute = 0x0391;
  m.next_reply = 0x1718;
  return m;
}

// The layout written out by hand: text fields padded with NUL, then the words
// low byte first in the order of the header.
TEST(StoredHeader, EncodesTheExactBytes) {
  // The four text fields take 36, 36, 72 and 20 bytes, which puts the first word at 164; thirteen
  // words of two bytes end at 190.
  std::vector<std::uint8_t> expect(190, 0);
  auto text = [&](std::size_t off, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) expect[off + i] = static_cast<std::uint8_t>(s[i]);
  };
  text(0, "Sysop Name");
  text(36, "Node Sysop");
  text(72, "C:\\OUT\\0000ffff.MO0");
  text(144, "07 Mar 94  09:05:11");
  const std::uint8_t words[] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A,
                                0x09, 0x0C, 0x0B, 0x0E, 0x0D, 0x10, 0x0F, 0x12, 0x11,
                                0x14, 0x13, 0x16, 0x15, 0x91, 0x03, 0x18, 0x17};
  for (std::size_t i = 0; i < sizeof words; ++i) expect[164 + i] = words[i];

  auto got = encode_stored_header(sample());
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), expect);
}

TEST(StoredHeader, EveryTextFieldKeepsANul) {
  StoredMessage m;
  m.from = std::string(35, 'F');     // fits with one NUL
  m.to = std::string(40, 'T');       // too long: cut to 35
  m.subject = std::string(71, 'S');  // fits with one NUL
  // The field has 20 bytes, so 19 characters and a NUL remain: the text is cut right after the
  // seconds.
  m.date = "07 Mar 94  09:05:11 and more";
  auto b = encode_stored_header(m);
  EXPECT_EQ(b[34], 'F');
  EXPECT_EQ(b[35], 0);
  EXPECT_EQ(b[36 + 34], 'T');
  EXPECT_EQ(b[36 + 35], 0);
  EXPECT_EQ(b[72 + 70], 'S');
  EXPECT_EQ(b[72 + 71], 0);
  EXPECT_EQ(b[144 + 18], '1');
  EXPECT_EQ(b[144 + 19], 0);
  auto back = decode_stored_header(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->to, std::string(35, 'T'));
  EXPECT_EQ(back->date, "07 Mar 94  09:05:11");
}

TEST(StoredHeader, DecodesWhatItEncodes) {
  auto b = encode_stored_header(sample());
  auto m = decode_stored_header(b);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, "Sysop Name");
  EXPECT_EQ(m->subject, "C:\\OUT\\0000ffff.MO0");
  EXPECT_EQ(m->date, "07 Mar 94  09:05:11");
  EXPECT_EQ(m->dest_node, 0x0304);
  EXPECT_EQ(m->orig_zone, 0x0F10);
  EXPECT_EQ(m->attribute, 0x0391);
  EXPECT_EQ(m->next_reply, 0x1718);
}

TEST(StoredHeader, DamagedInput) {
  // One byte less than a full header.
  std::vector<std::uint8_t> b(189, 0);
  EXPECT_FALSE(decode_stored_header(b)) << "a short header is not read past its end";

  // High bytes are numbers, not signed characters; a name that fills its
  // whole field without a NUL stops at the field's end.
  std::vector<std::uint8_t> full(190, 'A');
  // Offset 166 holds dest_node, low byte first: FF 00 is 255. If the low byte were sign-extended,
  // the result would be FFFF. Offset 186 holds the attribute.
  full[166] = 0xFF;
  full[167] = 0x00;
  full[186] = 0xFF;
  full[187] = 0xFF;
  auto m = decode_stored_header(full);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->dest_node, 255);
  EXPECT_EQ(m->attribute, 0xFFFF);
  // The next field is full of the same letter, so a read past the 36 bytes would give a longer
  // name.
  EXPECT_EQ(m->from, std::string(36, 'A'));
}

TEST(StoredText, EndsAtTheFirstNulOrTheEndOfTheFile) {
  std::vector<std::uint8_t> b(190, 0);
  EXPECT_EQ(stored_message_text(b), "");
  // The literal is split after \x01 because F is a hex digit and would otherwise be read as part
  // of the escape.
  for (char c : std::string("\x01"
                            "FLAGS KFS\r\n"))
    b.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(stored_message_text(b),
            "\x01"
            "FLAGS KFS\r\n");
  // What follows the first NUL is not text, so the X must not appear.
  b.push_back(0);
  b.push_back('X');
  EXPECT_EQ(stored_message_text(b),
            "\x01"
            "FLAGS KFS\r\n");
}

}  // namespace
}  // namespace marlvex::outbound
