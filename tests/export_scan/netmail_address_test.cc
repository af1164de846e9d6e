/*
 * Table test of parse_netmail_address, which takes the destination and options from the start of a
 * netmail text. Each row holds a text and the expected outcome, and one loop runs the rows with
 * the same default zone. For an accepted row the loop compares the address parts, both attribute
 * bytes, the zone gate flag and the text left over as body. For a rejected row the result code
 * alone counts.
 */
#include "export/netmail_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlvex::export_ {
namespace {

// A rejected row gives just text and result; the defaults fill the rest and are not compared. The
// body is kept as text, not as an offset, so that a row shows what remains after the cut.
struct Case {
  std::string_view text;
  NetmailParse result;
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
  std::uint8_t low = 0, high = 0;
  bool gate = false;
  std::string_view body = {};
};

TEST(ParseNetmailAddress, Table) {
  using P = NetmailParse;
  // A plain address gives 0x81 and 0x01. CRASH adds 0x02 to the low byte and HOLD adds 0x02 to the
  // high one, so (CRASH,HOLD) gives 0x83 and 0x03. In (HOLD,URGENT,CRASH) the low byte stays 0x81,
  // because CRASH stands after the unknown word.
  const Case cases[] = {
      {"(2:280/1.5)\r\nHi", P::kOk, 2, 280, 1, 5, 0x81, 0x01, false, "\r\nHi"},
      {"(2:280/1)Hi", P::kOk, 2, 280, 1, 0, 0x81, 0x01, false, "Hi"},
      {"(280/1.5)", P::kOk, 9, 280, 1, 5, 0x81, 0x01, false, ""},
      {"(105/42)", P::kOk, 9, 105, 42, 0, 0x81, 0x01, false, ""},
      {"(1:105/42.3) x", P::kOk, 1, 105, 42, 3, 0x81, 0x01, false, " x"},
      {"To Bob (2:280/1) x", P::kOk, 2, 280, 1, 0, 0x81, 0x01, false, " x"},
      {"(2:280/1)(CRASH,HOLD)Body", P::kOk, 2, 280, 1, 0, 0x83, 0x03, false, "Body"},
      {"(2:280/1) (hold,crash)\r\nB", P::kOk, 2, 280, 1, 0, 0x83, 0x03, false, "\r\nB"},
      {"(2:280/1) (IMM,INTL)", P::kOk, 2, 280, 1, 0, 0x81, 0x05, true, ""},
      {"(2:280/1) (CRASH:x", P::kOk, 2, 280, 1, 0, 0x83, 0x01, false, "x"},  // ":" ends it too
      // An unknown word: the words before it act, the group stays in the body.
      {"(2:280/1) (URGENT)", P::kOk, 2, 280, 1, 0, 0x81, 0x01, false, " (URGENT)"},
      {"(2:280/1)(HOLD,URGENT,CRASH)", P::kOk, 2, 280, 1, 0, 0x81, 0x03, false,
       "(HOLD,URGENT,CRASH)"},
      {"(2:280/1)(HOLD", P::kOk, 2, 280, 1, 0, 0x81, 0x01, false, "(HOLD"},  // never closed
      {"(2:280/1)(HOLD, CRASH)", P::kOk, 2, 280, 1, 0, 0x81, 0x03, false, "(HOLD, CRASH)"},
      {"(2:280/1)()", P::kOk, 2, 280, 1, 0, 0x81, 0x01, false, "()"},
      // The options' "(" must stand within 10 characters after the ")".
      {"(2:280/1)123456789(HOLD)", P::kOk, 2, 280, 1, 0, 0x81, 0x03, false, ""},
      {"(2:280/1)1234567890(HOLD)", P::kOk, 2, 280, 1, 0, 0x81, 0x01, false, "1234567890(HOLD)"},
      // Parts: five digits at most, each number within 16 bits; an empty part is 0.
      {"(12345:65535/65535.7)", P::kOk, 12345, 65535, 65535, 7, 0x81, 0x01, false, ""},
      {"(:/)", P::kOk, 0, 0, 0, 0, 0x81, 0x01, false, ""},
      {"(12345:65535/99999.7)", P::kInvalidAddress},
      {"(65536:1/1)", P::kInvalidAddress},
      {"(2:280/1.70000)", P::kInvalidAddress},
      // A part holds digits only: "12x" is no node 12.
      {"(x:/abc)", P::kInvalidAddress},
      {"(2:280/12x)", P::kInvalidAddress},
      {"(2:28x/1)", P::kInvalidAddress},
      {"( 2:280/1)", P::kInvalidAddress},
      {"(2:280/1.5x)", P::kInvalidAddress},
      {"(123456:1/1)", P::kInvalidAddress},
      {"(2:280/123456)", P::kInvalidAddress},
      {"(2:280/1.123456)", P::kInvalidAddress},
      {"(2:280/1", P::kInvalidAddress},  // the text ends inside the address
      {"(2:280", P::kInvalidAddress},
      {"(", P::kInvalidAddress},
      {"(2:280/1.5", P::kInvalidAddress},
      // The "(" among the first 20 characters.
      {"1234567890123456789(2:280/1)", P::kOk, 2, 280, 1, 0, 0x81, 0x01, false, ""},
      {"12345678901234567890(2:280/1)", P::kNoAddress},
      {"Hello", P::kNoAddress},
      {"", P::kNoAddress},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> text(c.text.begin(), c.text.end());
    NetmailAddress a;
    // No row writes zone 9 itself, so a 9 in the result comes from this default: (280/1.5) has no
    // colon and gets it, while the empty zone in (:/) gives 0.
    NetmailParse r = parse_netmail_address(text, 9, a);
    ASSERT_EQ(r, c.result) << c.text;
    if (r != NetmailParse::kOk) continue;
    EXPECT_EQ(a.zone, c.zone) << c.text;
    EXPECT_EQ(a.net, c.net) << c.text;
    EXPECT_EQ(a.node, c.node) << c.text;
    EXPECT_EQ(a.point, c.point) << c.text;
    EXPECT_EQ(a.attribute_low, c.low) << c.text;
    EXPECT_EQ(a.attribute_high, c.high) << c.text;
    EXPECT_EQ(a.route_via_zone_gate, c.gate) << c.text;
    // Has to end the test on failure, since a start beyond the end would make the iterator below
    // invalid. A start equal to the size is valid and means an empty body.
    ASSERT_LE(a.body_start, text.size()) << c.text;
    EXPECT_EQ(std::string(text.begin() + static_cast<std::ptrdiff_t>(a.body_start), text.end()),
              c.body)
        << c.text;
  }
}

}  // namespace
}  // namespace marlvex::export_
