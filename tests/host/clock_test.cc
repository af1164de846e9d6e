/*
 * Checks clock texts, timer ticks and the fixed time from MARLVEX_NOW; the tests that depend on
 * local time set TZ to UTC first.
 */
#include "host/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace marlvex::host {
namespace {

TEST(Clock, RunStampAndCtimeForm) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::time_t t = 739316940;  // Sat Jun  5 21:49:00 1993 UTC
  EXPECT_EQ(ctime_text(t), "Sat Jun  5 21:49:00 1993");
  RunStamp s = run_stamp(t);
  EXPECT_EQ(s.month_day, "Jun  5");
  EXPECT_EQ(s.year, "1993");
  EXPECT_EQ(s.time, "21:49");
  EXPECT_EQ(s.weekday, "Sat");
}

TEST(Clock, TimerTicksSinceMidnight) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::time_t midnight = 739238400;  // 1993-06-05 00:00:00 UTC
  EXPECT_EQ(timer_ticks(midnight), 0u);
  // The product is 4295448000, just above what 32 bits hold, so it needs a wider type before the
  // division.
  EXPECT_EQ(timer_ticks(midnight + 3600), 65543u);  // 3600 * 1193180 / 65536
  // The exact value is about 1573021.83: the fraction is dropped, not rounded.
  EXPECT_EQ(timer_ticks(midnight + 86399), 1573021u);
}

TEST(Clock, FixedClockForRepeatableRuns) {
  ::setenv("MARLVEX_NOW", "739316940", 1);
  EXPECT_EQ(now(), 739316940);
  ::unsetenv("MARLVEX_NOW");
}

}  // namespace
}  // namespace marlvex::host
