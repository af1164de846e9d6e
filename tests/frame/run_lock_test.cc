#include "frame/run_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace marlvex::frame {
namespace {

// MARLVEX_LOCK_WAIT gives the seconds; anything that is not a plain number
// of seconds leaves the usual ten minutes, never a wait of none.
TEST(RunLock, WaitingTime) {
  struct Case {
    const char* value;  // nullptr: not set
    int seconds;
  } cases[] = {
      {nullptr, 600}, {"", 600},   {"0", 0},
      {"1", 1},       {"90", 90},  {"5x", 600},
      {"x", 600},     {"-3", 600}, {"99999999999", 600},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr)
      ::unsetenv("MARLVEX_LOCK_WAIT");
    else
      ::setenv("MARLVEX_LOCK_WAIT", c.value, 1);
    EXPECT_EQ(run_lock_wait_seconds(), c.seconds) << (c.value ? c.value : "(not set)");
  }
  ::unsetenv("MARLVEX_LOCK_WAIT");
}

}  // namespace
}  // namespace marlvex::frame
