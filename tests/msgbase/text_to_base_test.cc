#include "msgbase/text_to_base.h"

#include <gtest/gtest.h>

#include "base_fixture.h"

namespace marlvex::msgbase {
namespace {

using fixture::bytes_text;
using fixture::text_bytes;

const std::string kE3 = "\xE3";

struct ConvertCase {
  const char* name;
  std::string in;
  std::string out;
};

std::string convert(const std::string& in, bool netmail, InboundMessage* seen = nullptr) {
  frame::Run run;
  run.out.no_bell = true;
  InboundMessage msg;
  msg.origin_zone = 2;
  msg.text = text_bytes(in);
  const std::size_t n = convert_text_to_base(run, msg, netmail);
  EXPECT_EQ(n, msg.text.size());
  if (seen) *seen = msg;
  return bytes_text(msg.text);
}

TEST(ConvertText, LineEndsAndKludges) {
  const ConvertCase cases[] = {
      {"CrLfIsOneLineEnd", "one\r\ntwo\r\n", "one" + kE3 + "two" + kE3},
      {"CrAndSoftCr",
       "a\rb\x8D"
       "c",
       "a" + kE3 + "b" + kE3 + "c"},
      {"LoneLfDropped", "a\nb", "ab"},
      {"LfCopiesTheNextAsItIs", "a\n\nb\n\x01x", "a\nb\x01x"},
      {"LfBeforeCrLeavesTheCr", "a\n\rb", "a" + kE3 + "b"},
      {"KludgeLosesItsCtrlA", "Hi\r\x01PID: X 1\r", "Hi" + kE3 + "PID: X 1" + kE3},
      {"NulEndsTheText", std::string("ab\0cd", 5), "ab"},
      {"Empty", "", ""},
      {"HighBytesKept", "\xE4\xF6\xFC", "\xE4\xF6\xFC"},
  };
  for (const ConvertCase& c : cases) EXPECT_EQ(convert(c.in, false), c.out) << c.name;
}

TEST(ConvertText, WrapsAtColumn79) {
  const std::string a70(70, 'a'), b29(29, 'b');
  const ConvertCase cases[] = {
      // 100 characters: broken at the last space among the first 80.
      {"AtTheLastSpace", a70 + " " + b29, a70 + kE3 + b29},
      {"SpaceAmongTheFirst80Only", "x " + a70 + " " + std::string(27, 'b'),
       "x " + a70 + kE3 + std::string(27, 'b')},
      // A space as the second character still breaks; as the first it would
      // leave 79 characters after it, too many: the line stays whole.
      {"SpaceSecond", "a " + std::string(98, 'b'), "a" + kE3 + std::string(98, 'b')},
      {"SpaceFirst", " " + std::string(99, 'b'), " " + std::string(99, 'b')},
      {"NoSpace", std::string(100, 'x'), std::string(100, 'x')},
      {"Exactly79", std::string(77, 'x') + " y", std::string(77, 'x') + " y"},
      // A line end starts the count again.
      {"CountFromTheLineEnd", a70 + "\r" + a70 + " " + std::string(20, 'c'),
       a70 + kE3 + a70 + kE3 + std::string(20, 'c')},
      // After a break the count goes on from the break.
      {"TwoBreaks", std::string(60, 'a') + " " + std::string(60, 'b') + " " + std::string(60, 'c'),
       std::string(60, 'a') + kE3 + std::string(60, 'b') + kE3 + std::string(60, 'c')},
  };
  for (const ConvertCase& c : cases) EXPECT_EQ(convert(c.in, false), c.out) << c.name;
}

TEST(ConvertText, NetmailOriginFromIntlAndFmpt) {
  struct Case {
    const char* name;
    std::string in;
    bool netmail;
    std::uint16_t zone;
    std::uint16_t point;
  };
  const Case cases[] = {
      {"Both",
       "\x01INTL 1:2/3 4:5/6\r\x01"
       "FMPT 7\rHello\r",
       true, 4, 7},
      {"NoSpaceAfterTheKeyword",
       "\x01INTL1:2/3 21:5/6\r\x01"
       "FMPT12\r",
       true, 21, 12},
      {"AfterCrLf", "Hi\r\n\x01INTL 1:2/3 3:5/6\r", true, 3, 0},
      {"DestinationWithoutSpace", "\x01INTL 1:222222/3333333333\r", true, 2, 0},
      {"EchomailIgnoresThem",
       "\x01INTL 1:2/3 4:5/6\r\x01"
       "FMPT 7\r",
       false, 2, 0},
      {"CutShort", "\x01INTL 1:2/3 ", true, 2, 0},
      {"PointAtTheEnd",
       "\x01"
       "FMPT 99",
       true, 2, 99},
      // A number that names no address leaves the preset values.
      {"LargestNumbers",
       "\x01INTL 1:2/3 65535:5/6\r\x01"
       "FMPT 65535\r",
       true, 65535, 65535},
      {"ZoneTooLarge", "\x01INTL 1:2/3 65536:5/6\r", true, 2, 0},
      {"PointTooLarge",
       "\x01"
       "FMPT 99999\r",
       true, 2, 0},
      {"ZoneWithALetter", "\x01INTL 1:2/3 4a:5/6\r", true, 2, 0},
      {"PointWithALetter",
       "\x01"
       "FMPT 7x\r",
       true, 2, 0},
  };
  for (const Case& c : cases) {
    InboundMessage msg;
    convert(c.in, c.netmail, &msg);
    EXPECT_EQ(msg.origin_zone, c.zone) << c.name;
    EXPECT_EQ(msg.origin_point, c.point) << c.name;
  }
  EXPECT_EQ(convert("\x01INTL 1:2/3 4:5/6\r\x01"
                    "FMPT 7\rHello\r",
                    true),
            "INTL 1:2/3 4:5/6" + kE3 + "FMPT 7" + kE3 + "Hello" + kE3)
      << "the kludge lines stay as text";
}

// 0x8D is a letter in the DOS code pages ("Citt\x8D" is "Citta" with its
// accent in CP437), a soft CR elsewhere and without a character set.
TEST(ConvertText, SoftCrOrLetterByTheCharset) {
  struct Case {
    const char* name;
    std::string charset;  // as the packet reader found it in the leading kludges
    std::string in;
    bool netmail;
    std::string out;
  };
  const std::string rome = "Citt\x8D di Roma\r";
  const std::string kept = "Citt\x8D di Roma" + kE3;
  const std::string split = "Citt" + kE3 + " di Roma" + kE3;
  const std::string ctl = "\x01";
  const Case cases[] = {
      {"NoCharset", "", rome, false, split},
      {"Cp437", "CP437", rome, false, kept},
      {"LetterCaseAside", "cp850", rome, false, kept},
      {"Cp866", "CP866", rome, false, kept},
      {"OldIbmName", "IBMPC", rome, false, kept},
      {"OldCyrillicName", "+7_FIDO", rome, false, kept},
      {"Latin1", "LATIN-1", rome, false, split},
      {"Ascii", "ASCII", rome, false, split},
      // The reader's find comes first; a control line of the text otherwise.
      {"ReaderBeforeText", "LATIN-1", ctl + "CHRS: CP437 2\r" + rome, false,
       "CHRS: CP437 2" + kE3 + split},
      {"NetmailKludge", "", ctl + "CHRS: CP437 2\r" + rome, true, "CHRS: CP437 2" + kE3 + kept},
      {"LaterKludge", "", rome + ctl + "CHRS: CP866 2\r", false, kept + "CHRS: CP866 2" + kE3},
      // The LF is dropped and the ^A after it copied as it is, as ever.
      {"AfterCrLf", "", "Hi\r\n" + ctl + "CHRS: CP850\r" + rome, false,
       "Hi" + kE3 + ctl + "CHRS: CP850" + kE3 + kept},
      {"CharsetKeyword", "", ctl + "CHARSET: CP437\r" + rome, true, "CHARSET: CP437" + kE3 + kept},
      {"FirstLineCounts", "", ctl + "CHRS: LATIN-1 2\r" + ctl + "CHRS: CP437 2\r" + rome, true,
       "CHRS: LATIN-1 2" + kE3 + "CHRS: CP437 2" + kE3 + split},
      {"NotAtALineStart", "", "x" + ctl + "CHRS: CP437 2\r" + rome, true,
       "xCHRS: CP437 2" + kE3 + split},
      {"AnotherKeyword", "", ctl + "CHRSET: CP437 2\r" + rome, true,
       "CHRSET: CP437 2" + kE3 + split},
  };
  for (const Case& c : cases) {
    frame::Run run;
    InboundMessage msg;
    msg.charset = c.charset;
    msg.text = text_bytes(c.in);
    convert_text_to_base(run, msg, c.netmail);
    EXPECT_EQ(bytes_text(msg.text), c.out) << c.name;
  }
}

TEST(ConvertText, CharsetOfAKludgeLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"CHRS: CP437 2", "CP437"},
      {"CHRS: IBMPC 2", "IBMPC"},
      {"CHRS:CP866", "CP866"},
      {"CHRS CP850 2", "CP850"},
      {"CHARSET: UTF-8 4", "UTF-8"},
      {"CHRS:  \tLATIN-1 2", "LATIN-1"},
      {"CHRS: ", ""},
      {"CHRSX: CP437 2", ""},
      {"MSGID: 1:2/3 4", ""},
      {"chrs: CP437 2", ""},  // the keyword is upper case
  };
  for (const auto& [line, charset] : cases) EXPECT_EQ(charset_of_kludge(line), charset) << line;
}

TEST(ConvertText, TextOverTheBufferIsCut) {
  // Up to the limit: nothing reported.
  std::string in(kMessageTextLimit, 'x');
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(convert(in, false).size(), kMessageTextLimit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  in.append(5000, 'y');
  ::testing::internal::CaptureStderr();
  const std::string out = convert(in, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Message text to long!\n");
  ASSERT_EQ(out.size(), kMessageTextLimit);
  EXPECT_EQ(out.back(), '\0') << "the text ends one byte early";
  EXPECT_EQ(out.find('y'), std::string::npos);
}

// Echomail moves runs of ordinary characters in one piece, netmail goes byte
// by byte to watch for its kludges; without a ^A both must give the same
// bytes, whatever mix of lines, blanks, wrapping and cutting the text has.
TEST(ConvertText, EchomailAndNetmailAgreeWithoutKludges) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const std::string line_ends[] = {"\r", "\r\n", "\x8D", "\n", "\n\n"};
  for (int round = 0; round < 300; ++round) {
    const std::size_t length =
        round % 50 == 0 ? kMessageTextLimit + 100 + next() % 200 : next() % 2000;
    // Lines of up to 200 characters, words of up to 12 or up to 120 letters
    // with one or two blanks between them.
    const std::size_t longest_word = round % 3 == 0 ? 120 : 12;
    std::string in;
    while (in.size() < length) {
      const std::size_t line = next() % 200;
      for (std::size_t start = in.size(); in.size() - start < line;) {
        in.append(1 + next() % longest_word, static_cast<char>('a' + next() % 26));
        in.append(1 + next() % 2, ' ');
      }
      in += line_ends[next() % 5];
    }
    ::testing::internal::CaptureStderr();
    const std::string echo = convert(in, false);
    const std::string net = convert(in, true);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(echo, net) << "round " << round << ", length " << in.size();
  }
}

}  // namespace
}  // namespace marlvex::msgbase
