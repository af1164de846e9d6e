// The busy flag: taken exclusively, busy while anyone else holds it, removed
// only when it is ours, and a flag left by a killed run of ours cleared.
#include "outbound/busy_flag.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/run_binary.h"

namespace marlvex::outbound {
namespace {

namespace fs = std::filesystem;

class BusyFlagTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "outb"); }
  NodeOutbound place(config::FtnAddress a) {
    PlaceResult r = node_outbound(dir_ / "outb", 2, a);
    EXPECT_EQ(r.error, PlaceError::kNone);
    return r.where;
  }
  // The PID of a process that has ended.
  static long dead_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }
  testing::ScratchDir dir_;
};

TEST_F(BusyFlagTest, TakenWithOurContentAndGoneOnRelease) {
  NodeOutbound where = place({1, 105, 42, 7});
  std::string path = dir_ / "outb.001/0069002a.pnt/00000007.bsy";
  {
    BusyFlag flag = BusyFlag::take(where);
    ASSERT_EQ(flag.state(), BusyState::kHeld);
    EXPECT_EQ(flag.path(), path);
    EXPECT_EQ(testing::read_bytes(path), std::to_string(::getpid()) + " marlvex\n");
    // Our own second attempt while the first is held is busy, and leaves it.
    BusyFlag again = BusyFlag::take(where);
    EXPECT_EQ(again.state(), BusyState::kBusy);
    again.release();
    EXPECT_TRUE(fs::exists(path));
    // Moving hands the flag over; it is removed once.
    BusyFlag moved = std::move(flag);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(flag.held());
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(BusyFlagTest, ForeignAndLiveFlagsMeanBusyAndStay) {
  const std::string contents[] = {
      std::to_string(::getppid()) + "\n",               // binkd, alive
      std::to_string(dead_pid()) + "\n",                // binkd's, its process gone
      "",                                               // another program's empty flag
      std::to_string(::getppid()) + " marlvex\n",       // a live run of ours
      "0 marlvex\n",                                    // not a PID we write
      std::to_string(dead_pid()) + " marlvex extra\n",  // not our form
  };
  NodeOutbound where = place({2, 280, 1, 0});
  std::string path = dir_ / "outb/01180001.bsy";
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    testing::write_bytes(path, content);
    {
      BusyFlag flag = BusyFlag::take(where);
      EXPECT_EQ(flag.state(), BusyState::kBusy);
    }
    EXPECT_EQ(testing::read_bytes(path), content);
  }
}

TEST_F(BusyFlagTest, AnUpperCaseFlagIsTheSameFlag) {
  NodeOutbound where = place({2, 280, 1, 0});
  testing::write_bytes(dir_ / "outb/01180001.BSY", "77\n");
  BusyFlag flag = BusyFlag::take(where);
  EXPECT_EQ(flag.state(), BusyState::kBusy);
  EXPECT_FALSE(fs::exists(dir_ / "outb/01180001.bsy"));
  EXPECT_TRUE(fs::exists(dir_ / "outb/01180001.BSY"));
}

TEST_F(BusyFlagTest, AFlagLeftByAKilledRunOfOursIsCleared) {
  NodeOutbound where = place({1, 105, 42, 0});
  std::string path = dir_ / "outb.001/0069002a.bsy";
  pid_t child = ::fork();
  if (child == 0) {
    BusyFlag flag = BusyFlag::take(where);
    if (!flag.held()) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(testing::read_bytes(path), std::to_string(child) + " marlvex\n");

  BusyFlag flag = BusyFlag::take(where);
  ASSERT_EQ(flag.state(), BusyState::kHeld);
  EXPECT_TRUE(flag.cleared_stale());
  EXPECT_EQ(testing::read_bytes(path), std::to_string(::getpid()) + " marlvex\n");
}

TEST_F(BusyFlagTest, OurPidInAFlagWeDoNotHoldIsBusy) {
  // Another part of this process may hold it.
  NodeOutbound where = place({2, 280, 2, 0});
  std::string path = dir_ / "outb/01180002.bsy";
  testing::write_bytes(path, std::to_string(::getpid()) + " marlvex\n");
  EXPECT_EQ(BusyFlag::take(where).state(), BusyState::kBusy);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(BusyFlagTest, AFlagReplacedWhileHeldIsNotRemoved) {
  NodeOutbound where = place({2, 280, 3, 0});
  std::string path = dir_ / "outb/01180003.bsy";
  BusyFlag flag = BusyFlag::take(where);
  ASSERT_TRUE(flag.held());
  // Someone cleared ours (binkd's kill-old-bsy) and made their own.
  fs::remove(path);
  testing::write_bytes(path, "4242\n");
  flag.release();
  EXPECT_EQ(testing::read_bytes(path), "4242\n");
}

TEST_F(BusyFlagTest, FailsWhenTheOutboundIsMissing) {
  PlaceResult r = node_outbound(dir_ / "nowhere", 2, {1, 105, 42, 0});
  BusyFlag flag = BusyFlag::take(r.where);
  EXPECT_EQ(flag.state(), BusyState::kFailed);
  EXPECT_EQ(flag.error(), ENOENT);
}

TEST(OwnFlagPid, OnlyExactlyOurForm) {
  struct Case {
    const char* content;
    long pid;
  };
  const Case cases[] = {
      {"123 marlvex\n", 123},
      {"2147483647 marlvex\n", 2147483647},
      {"123\n", 0},
      {"123", 0},
      {"", 0},
      {" marlvex\n", 0},
      {"0 marlvex\n", 0},
      {"-5 marlvex\n", 0},
      {"0123 marlvex\n", 0},
      {"+5 marlvex\n", 0},
      {"123 marlvex", 0},
      {"123 marlvex\r\n", 0},
      {"123 MARLVEX\n", 0},
      {"2147483648 marlvex\n", 0},
      {"12 3 marlvex\n", 0},
      {"123 marlvex\n\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(own_flag_pid(c.content), c.pid);
  }
  EXPECT_EQ(own_flag_pid(busy_flag_content(4711)), 4711);
}

}  // namespace
}  // namespace marlvex::outbound
