// Via lines: the form we write, and the loop check over the forms others
// write.
#include "outbound/via.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace marlvex::outbound {
namespace {

using config::FtnAddress;

// The domain follows the address after an @ only when it is not empty, and point 0 is left out.
// The times include the epoch itself and a leap day: 951868799 is the last second of 29 February
// 2000.
TEST(FormatVia, UtcStampAndFields) {
  struct Case {
    FtnAddress address;
    const char* domain;
    std::time_t when;
    const char* program;
    const char* version;
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
      {{2, 280, 1, 0}, "",        1741356309, "Marlvex", "1.2",
       "\x01Via 2:280/1 @20250307.140509.UTC Marlvex 1.2\r"},
      {{2, 280, 1, 5}, "fidonet", 951868799,  "Marlvex", "1.2",
       "\x01Via 2:280/1.5@fidonet @20000229.235959.UTC Marlvex 1.2\r"},
      {{1, 1, 1, 0},   "",        0,          "Marlvex", "1.2",
       "\x01Via 1:1/1 @19700101.000000.UTC Marlvex 1.2\r"},
      {{1, 1, 1, 0},   "",        4102444799, "Marlvex", "1.2",
       "\x01Via 1:1/1 @20991231.235959.UTC Marlvex 1.2\r"},
      // Program name and version are cut to ten characters.
      {{1, 1, 1, 0},   "",        0,          "MarlvexForLinux", "1.2-Linux-beta",
       "\x01Via 1:1/1 @19700101.000000.UTC MarlvexFor 1.2-Linux-\r"},
  };
  // clang-format on
  // The stamp is UTC whatever the local time zone.
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv runs, because setenv may overwrite or free the string that getenv
  // returned.
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  for (const auto& c : cases) {
    // Steps over the leading \x01 so that the trace starts at the readable word Via.
    SCOPED_TRACE(c.expected + 1);
    // EXPECT_EQ lets the loop run on after a mismatch, so the time zone is put back below; an
    // ASSERT would return with New York time still set for later tests in the process. A stamp in
    // local time would read 090509 in the first row instead of 140509.
    EXPECT_EQ(format_via(c.address, c.domain, c.when, c.program, c.version), c.expected);
  }
  // An unset TZ and an empty one can mean different zones, so a variable that was not there is
  // removed again.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(ScanVia, FindsOurAddressesInEveryForm) {
  // One node and one point, so the point number has to take part in the match: 1:105/1.2 is ours,
  // 2:280/1.5 is not.
  const std::vector<FtnAddress> ours = {{2, 280, 1, 0}, {1, 105, 1, 2}};
  struct Case {
    const char* what;
    std::string text;
    // Counts Via control lines whoever they name: three foreign lines give 3 with ours false.
    int lines;
    bool ours;
  };
  const Case cases[] = {
      {"ours, modern", "Hi\r\x01Via 2:280/1 @20250307.140509.UTC Marlvex 1.2\r", 1, true},
      {"another's, modern", "Hi\r\x01Via 2:280/2 @20250307.140509.UTC Marlvex 1.2\r", 1, false},
      {"local time, no UTC", "\x01Via 2:280/1 @20261226.102523 CrashMail II/Linux 1.7\r", 1, true},
      {"with domain", "\x01Via 1:105/1.2@fidonet @20250307.140509.UTC x 1\r", 1, true},
      {"point 0 written out", "\x01Via 2:280/1.0 @20250307.140509.UTC x 1\r", 1, true},
      {"a point of our node is not us", "\x01Via 2:280/1.5 @20250307.140509.UTC x 1\r", 1, false},
      {"old form, address inside", "\x01Via D'Bridge 1.58 2:280/1 04/03 20:47\r", 1, true},
      {"old form with a comma", "\x01Via ifmail 2:280/1@fidonet, Mon Mar  7 14:05:09 1994\r", 1,
       true},
      {"old form in brackets", "\x01VIA FrontDoor (2:280/1) 07 Mar 94 14:05\r", 1, true},
      {"colon after the keyword", "\x01Via: 2:280/1 @20250307.140509.UTC x 1\r", 1, true},
      {"no zone is no address", "\x01Via D'Bridge 1.58 280/1 04/03 20:47\r", 1, false},
      {"longer numbers are other addresses",
       "\x01Via 12:280/1 @1 x 1\r\x01Via 2:280/10 @1 x 1\r\x01Via 2:2800/1 @1 x 1\r", 3, false},
      {"a sixth digit is no address", "\x01Via 2:280/000001 @1 x 1\r", 1, false},
      {"plain text is no control line", "Via 2:280/1 @20250307.140509.UTC x 1\r", 0, false},
      {"another keyword", "\x01Viaduct 2:280/1\r\x01PATH: 280/1\r\x01MSGID: 2:280/1 1\r", 0, false},
      {"several lines, LF and CR",
       "\x01Via 1:1/1 @1 a 1\n\x01Via 1:2/3 @2 b 1\r\x01Via 2:280/1 @3 c 1", 3, true},
      {"empty text", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ViaScan scan = scan_via(c.text, ours);
    EXPECT_EQ(scan.lines, c.lines);
    EXPECT_EQ(scan.names_ours, c.ours);
  }
}

// Ties the writer to the reader. The loop check depends on scan_via recognising what format_via
// wrote, here with a point and a domain, 2:280/1.5@fidonet.
TEST(ScanVia, OurOwnLineIsFound) {
  const std::vector<FtnAddress> ours = {{2, 280, 1, 5}};
  std::string text = "Body\r" + format_via({2, 280, 1, 5}, "fidonet", 1741356309, "Marlvex", "1.2");
  ViaScan scan = scan_via(text, ours);
  EXPECT_EQ(scan.lines, 1);
  EXPECT_TRUE(scan.names_ours);
}

// The whole word has to be an address. Via lines also hold words such as 20:47 and
// @20250307.140509.UTC, which must not pass for one. A domain is accepted but leaves no trace in
// the result, and 65535 is the largest number a part may have.
TEST(ParseFullAddress, OnlyWholeAddresses) {
  struct Case {
    const char* word;
    bool ok;
    FtnAddress a;
  };
  const Case cases[] = {
      {"2:280/1", true, {2, 280, 1, 0}},
      {"2:280/1.7", true, {2, 280, 1, 7}},
      {"2:280/1.7@fidonet", true, {2, 280, 1, 7}},
      {"65535:65535/65535.65535", true, {65535, 65535, 65535, 65535}},
      {"65536:1/1", false, {}},
      {"280/1", false, {}},
      {"2:280", false, {}},
      {"2:280/", false, {}},
      {"2:280/1.", false, {}},
      {"2:280/1@", false, {}},
      {"2:280/1x", false, {}},
      {"@20250307.140509.UTC", false, {}},
      {"20:47", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    auto a = parse_full_address(c.word);
    ASSERT_EQ(a.has_value(), c.ok);
    if (a) {
      EXPECT_EQ(*a, c.a);
    }
  }
}

}  // namespace
}  // namespace marlvex::outbound
