#include "export/text_convert.h"

#include <gtest/gtest.h>

#include <vector>

namespace marlvex::export_ {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes field(std::string_view s, std::size_t width = kPcbNameWidth) {
  Bytes b = bytes(s);
  b.resize(width, ' ');
  return b;
}

TEST(ConvertName, WordsKeepTheirFirstLetterAndSysopIsReplaced) {
  struct Case {
    std::string_view field;
    std::uint8_t next;
    std::string name;
  } cases[] = {
      {"FIRST LAST", ' ', "First Last"},
      {"SYSOP", ' ', "Sam Sysop"},
      {"SYSOPS", ' ', "Sysops"},
      {"JOHN Q. PUBLIC  JR", ' ', "John Q. Public"},  // a double space ends the name
      {"mcDONALD o'HARA", ' ', "mcdonald o'hara"},    // first letters stay as they are
      {"ABCDEFGHIJKLMNOPQRSTUVWX ", ' ', "Abcdefghijklmnopqrstuvwx"},  // 25th: the next byte
      {"ABCDEFGHIJKLMNOPQRSTUVWX ", 0, "Abcdefghijklmnopqrstuvwx "},
      {"ABCDEFGHIJK MNOPQRSTUVWXY", ' ', "Abcdefghijk Mnopqrstuvwxy"},  // all 25 kept
      {"\x8E"
       "DER \x99"
       "ZGE",
       ' ',
       "\x8E"
       "der \x99"
       "zge"},
      {"", ' ', ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(convert_name(field(c.field), c.next, "Sam Sysop"), c.name) << c.field;
}

TEST(ConvertSubject, CutAfterTheLastNonBlank) {
  struct Case {
    Bytes field;
    std::string subject;
  } cases[] = {
      {field("Hello world"), "Hello world"},
      {field(""), " "},  // all spaces: one space
      {field("X"), "X"},
      {field("Re: x  y"), "Re: x  y"},  // inner spaces stay
      {field(std::string(25, 'S')), std::string(25, 'S')},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_subject(c.field), c.subject);
  Bytes nul_padded = bytes("Hi");
  nul_padded.resize(25, 0);
  EXPECT_EQ(convert_subject(nul_padded), "Hi");
}

struct Converted {
  std::string body;
  bool origin;
};

Converted convert(const Bytes& text, bool strip = false) {
  Bytes out(converted_size(text.size()));
  ConvertedText r = convert_text(text, strip, out);
  EXPECT_LE(r.body_length, r.length);
  EXPECT_LE(r.length, out.size());
  return {std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.body_length)),
          r.origin_found};
}

TEST(ConvertText, LineEndsStripAndBodyEnd) {
  struct Case {
    Bytes text;
    bool strip;
    std::string body;
  } cases[] = {
      {bytes("A\xE3"
             "B\xE3   "),
       false, "A\r\nB"},                             // the last line end and spaces go
      {bytes("A\xE3\xE3\xE3"), false, "A\r\n\r\n"},  // only the last line end goes
      {bytes("A\xE3"
             "B"),
       false, "A\r\nB"},  // no line end: ends with the character
      {bytes("A  B   "), false, "A  B"},
      {bytes("\x8E\x41"), true, "*A"},
      {bytes("\x8E\x41"), false,
       "\x8E"
       "A"},
      {bytes(std::string_view("a\tb\x01"
                              "c\x00"
                              "d",
                              7)),
       false, "abcd"},  // control bytes are dropped
      {bytes("   "), false, ""},
      {bytes("\xE3"), false, ""},
      {bytes(""), false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.text, c.strip).body, c.body);
}

TEST(ConvertText, OriginWatcher) {
  struct Case {
    std::string_view text;
    bool found;
  } cases[] = {
      {"Hi\xE3 * Origin: Somewhere (1:2/3)\xE3", true},
      {"Hi\xE3\xE3\xE3 * Origin: x", true},  // line ends before the line keep waiting
      {" * Origin: first line", false},      // not on the first line
      {"Hi\xE3 * Origin x", false},
      {"Hi\xE3  * Origin: x", false},            // a second space breaks the match
      {"Hi\xE3 * Orig\xE3 * Origin: x", false},  // the breaking line end does not restart
      {"Hi\xE3 * Orig\xE3 x\xE3 * Origin: y", true},
      {"Hi\xE3 * Origin:", true},
      {"Hi\xE3 * origin: x", false},
      {"Hi\xE3 * Ori\x01gin: x", false},  // a dropped byte still breaks it
  };
  for (const Case& c : cases) EXPECT_EQ(convert(bytes(c.text)).origin, c.found) << c.text;
}

TEST(ConvertText, EveryByteFitsTheBuffer) {
  // 0xE3 is the widest byte: two out for one in.
  Bytes text(1000, 0xE3);
  Bytes out(converted_size(text.size()));
  ConvertedText r = convert_text(text, false, out);
  EXPECT_EQ(r.length, 2000u);
  // A too small buffer is filled, not overrun.
  Bytes small(10);
  r = convert_text(text, false, small);
  EXPECT_EQ(r.length, 10u);
  EXPECT_LE(r.body_length, 10u);
}

}  // namespace
}  // namespace marlvex::export_
