/*
 * Pins down the byte layout of the 128-byte message header and of the base header block. Encoded
 * headers are compared with strings put together field by field, and decoding is checked by a
 * round trip. Small tables cover the two values derived from a header, whether it is public and
 * how long its text is.
 */
#include "msgbase/base_format.h"

#include <gtest/gtest.h>

#include "base_fixture.h"

namespace marlvex::msgbase {
namespace {

using fixture::bytes_text;
using fixture::mbf;

TEST(MsgHeaderLayout, EncodesEveryFieldAtItsOffset) {
  MsgHeader h;
  h.status = '*';
  h.number = 100;
  h.block_count = 3;
  h.date = "03-07-94";
  h.time = "09:05";
  h.to = "ALL";
  h.from = "A NAME THAT IS LONGER THAN 25";
  h.subject = "Hello";
  const std::string b = bytes_text(encode_msg_header(h));

  // Built in file order, so a field of the wrong width shifts what follows it. The fields not set
  // above show their defaults, such as 0xE1 and E for the flags.
  std::string want;
  want += "*";
  want += mbf(100);
  want += std::string(4, '\0');  // reference
  want += "\x03";
  want += "03-07-94";
  want += "09:05";
  want += "ALL" + std::string(22, ' ');
  want += std::string(4, '\0');  // reply date
  want += std::string(5, ' ');   // reply time
  want += " ";                   // reply status
  want += "A NAME THAT IS LONGER THA";
  want += "Hello" + std::string(20, ' ');
  want += std::string(12, ' ');  // password
  want += "\xE1";
  want += "E";
  want += std::string(6, '\0');
  ASSERT_EQ(want.size(), 128u);
  EXPECT_EQ(b, want);
}

// The text fields fill their whole width, so the comparison does not depend on padding. The flags
// differ from their defaults, so a decoder that skipped them would be noticed.
TEST(MsgHeaderLayout, DecodesWhatItEncodes) {
  MsgHeader h;
  h.status = ' ';
  h.number = 12345;
  h.block_count = 255;
  h.date = "12-31-99";
  h.time = "23:59";
  h.to = std::string(25, 'T');
  h.from = std::string(25, 'F');
  h.subject = std::string(25, 's');
  h.reply_time = "     ";
  h.password = std::string(12, ' ');
  h.active_flag = 0xE2;
  h.echo_flag = ' ';
  const MsgHeader d = decode_msg_header(encode_msg_header(h));
  EXPECT_EQ(d.number, 12345);
  EXPECT_EQ(d.block_count, 255);
  EXPECT_EQ(d.date, h.date);
  EXPECT_EQ(d.time, h.time);
  EXPECT_EQ(d.to, h.to);
  EXPECT_EQ(d.from, h.from);
  EXPECT_EQ(d.subject, h.subject);
  EXPECT_EQ(d.active_flag, 0xE2);
  EXPECT_EQ(d.echo_flag, ' ');
  EXPECT_TRUE(is_public(d));
}

TEST(MsgHeaderLayout, StatusAndTextLength) {
  struct Case {
    std::uint8_t status;
    bool is_public;
  };
  for (const Case& c :
       {Case{' ', true}, Case{'-', true}, Case{'*', false}, Case{'+', false}, Case{0, false}}) {
    MsgHeader h;
    h.status = c.status;
    EXPECT_EQ(is_public(h), c.is_public) << int(c.status);
  }
  struct Length {
    std::uint8_t blocks;
    std::size_t text;
  };
  // The header block is not text, so the length is (blocks - 1) * 128. A count of 0 gives 0
  // instead of wrapping around below zero.
  for (const Length& l : {Length{0, 0}, Length{1, 0}, Length{2, 128}, Length{255, 254 * 128}}) {
    MsgHeader h;
    h.block_count = l.blocks;
    EXPECT_EQ(text_length(h), l.text) << int(l.blocks);
  }
}

// A new base has the high number one below the low one. Zero is four zero bytes, so the eight
// after the low number are the active count and four more.
TEST(BaseHeaderLayout, NewBaseHeader) {
  const std::string b = bytes_text(encode_msg_base_header({0, 1, 0}));
  EXPECT_EQ(b, std::string(4, '\0') + mbf(1) + std::string(8, '\0') + std::string(112, ' '));
  const auto d = decode_msg_base_header(
      std::span<const std::uint8_t>(encode_msg_base_header({105, 3, 99})).first<12>());
  EXPECT_EQ(d.high, 105);
  EXPECT_EQ(d.low, 3);
  EXPECT_EQ(d.active, 99);
}

}  // namespace
}  // namespace marlvex::msgbase
