#include "export/text_convert.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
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

// The conversion byte by byte, as its rules read: the oracle for the copy in
// runs that convert_text makes.
ConvertedText convert_one_by_one(const Bytes& text, bool strip, Bytes& out) {
  ConvertedText r;
  std::size_t significant_end = 0;
  bool last_is_line_end = false;
  auto put = [&](std::uint8_t c) {
    if (r.length < out.size()) out[r.length++] = c;
  };
  const std::string_view pattern = " * Origin:";
  int matched = -1;  // -1: waiting for a line end
  for (std::uint8_t c : text) {
    if (!r.origin_found) {
      if (matched < 0) {
        if (c == 0xE3) matched = 0;
      } else if (!(matched == 0 && c == 0xE3)) {
        if (c != static_cast<std::uint8_t>(pattern[matched]))
          matched = -1;
        else if (++matched == static_cast<int>(pattern.size()))
          r.origin_found = true;
      }
    }
    if (c == 0xE3) {
      put('\r');
      put('\n');
      significant_end = r.length;
      last_is_line_end = true;
    } else if (c == ' ') {
      put(' ');
    } else if (c >= 0x20) {
      put(c >= 0x80 && strip ? '*' : c);
      significant_end = r.length;
      last_is_line_end = false;
    }
  }
  r.body_length = significant_end;
  if (last_is_line_end && r.body_length >= 2) r.body_length -= 2;
  return r;
}

TEST(ConvertText, TheSameAsByteByByteOnAnyText) {
  // Texts drawn from the bytes that matter (line ends, spaces, control and
  // high bytes, pieces of an origin line), into buffers of every size from
  // none to enough.
  const std::string_view pieces[] = {
      "\xE3",    " ",    "  ",   "A",    "word", "\x01",       "\t",      "\x1F",
      "\x8E",    "\x80", "\xFF", "\x7F", "*",    " * Origin:", " * Orig", "\xE3 * Origin: x",
      "\xE3\xE3"};
  unsigned seed = 2024;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes text;
    const unsigned count = next() % 40;
    for (unsigned k = 0; k < count; ++k) {
      const std::string_view p = pieces[next() % std::size(pieces)];
      text.insert(text.end(), p.begin(), p.end());
    }
    const bool strip = next() % 2 == 1;
    const std::size_t full = converted_size(text.size());
    for (std::size_t room : {full, std::size_t{0}, std::size_t{1}, text.size() / 2,
                             static_cast<std::size_t>(next() % (full + 1))}) {
      Bytes want(room, 0x55), got(room, 0x55);
      const ConvertedText w = convert_one_by_one(text, strip, want);
      const ConvertedText g = convert_text(text, strip, got);
      const std::string shown(text.begin(), text.end());
      ASSERT_EQ(g.length, w.length) << shown << " room " << room;
      ASSERT_EQ(g.body_length, w.body_length) << shown << " room " << room;
      ASSERT_EQ(g.origin_found, w.origin_found) << shown;
      ASSERT_EQ(got, want) << shown << " room " << room;
    }
  }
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
