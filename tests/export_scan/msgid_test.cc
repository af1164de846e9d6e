#include "outbound/msgid.h"

#include <gtest/gtest.h>

#include <set>

#include "fixture.h"

namespace marlvex::outbound {
namespace {

TEST(MsgidSerial, DateAndTicksSinceMidnight) {
  // 7 March, 21:05:30: 1382418 ticks; high word 3 * 4096 + 7 * 128 + 21.
  export_::testing::fix_clock(763074330);
  std::string s = msgid_serial();
  ASSERT_EQ(s.size(), 10u);
  EXPECT_EQ(s.substr(8), "\r\n");
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), 8u);
  EXPECT_EQ(s.substr(0, 4), "3395");
  // Earlier serials of this test program may have taken the same tick.
  EXPECT_GE(s.substr(0, 8), "33951812");

  export_::testing::fix_clock(763074330 + 86400);  // the next day: another high word
  EXPECT_EQ(msgid_serial().substr(0, 4), "3415");
}

TEST(MsgidSerial, UniqueWithinTheRunEvenInOneTick) {
  export_::testing::fix_clock(763074330 + 2 * 86400);
  std::set<std::string> seen;
  std::string last;
  for (int i = 0; i < 1000; ++i) {
    std::string s = msgid_serial();
    EXPECT_TRUE(seen.insert(s).second) << s;
    EXPECT_GT(s, last);
    last = s;
  }
}

}  // namespace
}  // namespace marlvex::outbound
