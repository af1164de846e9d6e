#include <gtest/gtest.h>

#include <functional>

#include "base_fixture.h"
#include "msgbase/base_reader.h"
#include "msgbase/msg_base.h"

namespace marlvex::msgbase {
namespace {

using fixture::build_base;
using fixture::make_run;
using fixture::write_base;
using testing::ScratchDir;

// The header block of message n in a base from build_base (2 blocks each).
std::int32_t block_of(std::int32_t n, std::int32_t low) { return 2 + 2 * (n - low); }

TEST(OpenRead, PositionsTheIndexAtTheStartNumber) {
  struct Case {
    std::int32_t start;
    int result;
    std::int32_t start_after;
    std::int32_t first_block;  // the entry read first; 0: nothing open
  };
  // Messages 5 to 9.
  const Case cases[] = {
      {7, 0, 7, block_of(7, 5)},
      {9, 0, 9, block_of(9, 5)},  // start == high: the entry of message high
      {10, 1, 10, 0},             // high + 1: nothing to read, nothing left open
      {2, 0, 5, block_of(5, 5)},  // below low: raised to low, entry 0
      {-4, 0, 5, block_of(5, 5)},
  };
  ScratchDir d;
  write_base(d.path(), build_base(5, 5));
  for (const Case& c : cases) {
    frame::Run run = make_run(d.path());
    MsgBase base;
    std::int32_t start = c.start;
    EXPECT_EQ(open_msg_base(run, base, 0, &start, BaseOpenMode::kRead), c.result) << c.start;
    EXPECT_EQ(start, c.start_after) << c.start;
    EXPECT_EQ(base.high, 9);
    if (c.first_block == 0) {
      EXPECT_FALSE(base.msgs.is_open());
      EXPECT_FALSE(base.index.is_open());
      continue;
    }
    EXPECT_EQ(read_index_entry(base), c.first_block) << c.start;
    close_msg_base(run, base);
    EXPECT_FALSE(base.msgs.is_open());
    EXPECT_FALSE(base.index.is_open());
  }
}

TEST(OpenAppend, PositionsAtTheFirstFreeEntryAndReadsActive) {
  for (BaseOpenMode mode : {BaseOpenMode::kAppend, BaseOpenMode::kUpdate}) {
    ScratchDir d;
    write_base(d.path(), build_base(5, 5));
    frame::Run run = make_run(d.path());
    MsgBase base;
    ASSERT_EQ(open_msg_base(run, base, 0, nullptr, mode), 0);
    EXPECT_EQ(base.high, 9);
    EXPECT_EQ(base.active, 5);
    EXPECT_EQ(base.index.tell(), 4 * (9 - 5 + 1));
    close_msg_base(run, base);
  }
}

// The file names as the configuration spells them need not match the case on disk.
TEST(OpenAppend, FindsTheFilesWithoutRegardToCase) {
  ScratchDir d;
  const auto b = build_base(1, 2);
  testing::write_bytes(d / "msgs", b.msgs);
  testing::write_bytes(d / "msgs.ndx", b.index);
  frame::Run run = make_run(d.path());
  MsgBase base;
  ASSERT_EQ(open_msg_base(run, base, 0, nullptr, BaseOpenMode::kAppend), 0);
  EXPECT_EQ(base.high, 2);
  close_msg_base(run, base);
}

TEST(OpenMsgBase, LineClearedWithoutLockWhenNetworkIsOff) {
  ScratchDir d;
  write_base(d.path(), build_base(1, 1));
  frame::Run run = make_run(d.path(), false);
  run.out.console = host::Console(true);
  MsgBase base;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(open_msg_base(run, base, 0, nullptr, BaseOpenMode::kAppend), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\x1b[K");
  close_msg_base(run, base);
}

struct FatalCase {
  const char* name;
  std::function<void(const std::string& dir)> make;
  BaseOpenMode mode;
  const char* message;  // regular expression on standard error
};

class OpenFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(OpenFatal, EndsTheProgramWithTheText) {
  const FatalCase& c = GetParam();
  ScratchDir d;
  c.make(d.path());
  frame::Run run = make_run(d.path());
  MsgBase base;
  std::int32_t start = 1;
  EXPECT_EXIT(open_msg_base(run, base, 0, &start, c.mode), ::testing::ExitedWithCode(1), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFatal,
    ::testing::Values(FatalCase{"MissingMsgs", [](const std::string&) {}, BaseOpenMode::kRead,
                                "^Cannot open .*\\\\MSGS\nNo such file or directory\n$"},
                      FatalCase{"MissingIndex",
                                [](const std::string& dir) {
                                  testing::write_bytes(dir + "/MSGS", build_base(1, 1).msgs);
                                },
                                BaseOpenMode::kAppend, "^Cannot open .*\\\\MSGS\\.NDX\n"},
                      FatalCase{"ShorterThanItsNumbers",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 1);
                                  b.msgs.resize(11);
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kRead, "^Cannot read from .*\\\\MSGS\n$"},
                      FatalCase{"EmptyFile",
                                [](const std::string& dir) {
                                  write_base(dir, {"", ""});
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*\\\\MSGS\n$"},
                      FatalCase{"HighFarBelowLow",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 0);
                                  b.msgs = fixture::bytes_text(encode_msg_base_header({3, 10, 0}));
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*\\\\MSGS\n$"},
                      // Garbled high numbers would place the next index
                      // entry gigabytes past the end of the index.
                      FatalCase{"HighFarPastTheIndex",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 3);
                                  b.msgs.replace(0, 12, fixture::bytes_text(encode_msg_base_header(
                                                            {1 << 30, 1, 3})));
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*\\\\MSGS\n$"},
                      FatalCase{"HighAtItsLargest",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 3);
                                  b.msgs.replace(0, 12, fixture::bytes_text(encode_msg_base_header(
                                                            {INT32_MAX, 1, 3})));
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*\\\\MSGS\n$"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

// A writer killed after its numbers but before its index entries leaves the
// index a few entries short: the base still opens, at the entry of high + 1.
TEST(OpenAppend, IndexShortOfItsNumbersStillOpens) {
  ScratchDir d;
  auto b = build_base(1, 3);
  b.index.resize(4);  // the entry of message 1 alone
  write_base(d.path(), b);
  frame::Run run = make_run(d.path());
  MsgBase base;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(open_msg_base(run, base, 0, nullptr, BaseOpenMode::kAppend), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(base.high, 3);
  EXPECT_EQ(base.index.tell(), 4 * 3);
  close_msg_base(run, base);
}

}  // namespace
}  // namespace marlvex::msgbase
