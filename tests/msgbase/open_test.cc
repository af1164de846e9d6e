#include <gtest/gtest.h>

#include <functional>

#include "base_fixture.h"
#include "msgbase/append.h"
#include "msgbase/base_check.h"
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
                                "^Cannot open .*/MSGS\nNo such file or directory\n$"},
                      FatalCase{"MissingIndex",
                                [](const std::string& dir) {
                                  testing::write_bytes(dir + "/MSGS", build_base(1, 1).msgs);
                                },
                                BaseOpenMode::kAppend, "^Cannot open .*/MSGS\\.NDX\n"},
                      FatalCase{"ShorterThanItsNumbers",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 1);
                                  b.msgs.resize(11);
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kRead, "^Cannot read from .*/MSGS\n$"},
                      FatalCase{"EmptyFile",
                                [](const std::string& dir) {
                                  write_base(dir, {"", ""});
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*/MSGS\n$"},
                      FatalCase{"HighFarBelowLow",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 0);
                                  b.msgs = fixture::bytes_text(encode_msg_base_header({3, 10, 0}));
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*/MSGS\n$"},
                      // Garbled high numbers would place the next index
                      // entry gigabytes past the end of the index.
                      FatalCase{"HighFarPastTheIndex",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 3);
                                  b.msgs.replace(0, 12, fixture::bytes_text(encode_msg_base_header(
                                                            {1 << 30, 1, 3})));
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*/MSGS\n$"},
                      FatalCase{"HighAtItsLargest",
                                [](const std::string& dir) {
                                  auto b = build_base(1, 3);
                                  b.msgs.replace(0, 12, fixture::bytes_text(encode_msg_base_header(
                                                            {INT32_MAX, 1, 3})));
                                  write_base(dir, b);
                                },
                                BaseOpenMode::kAppend, "^Cannot read from .*/MSGS\n$"}),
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

// Header numbers that no sound base has: beyond what an MBF number holds
// exactly (the bytes ff ff ff ff read as 2147483647), where one more message
// would overflow or be counted wrong. Every mode that changes the base
// refuses it before anything is written.
TEST(OpenForChange, GarbledHeaderNumbersAreRefused) {
  const std::string ff = "\xFF\xFF\xFF\xFF";
  const std::string at_2_24 = fixture::mbf(1 << 24);
  struct Case {
    const char* name;
    std::string numbers;  // high, low and active as stored
  };
  const Case cases[] = {
      {"high and low ff ff ff ff", ff + ff + fixture::mbf(3)},
      {"high ff ff ff ff", ff + fixture::mbf(1) + fixture::mbf(3)},
      {"high 2^24", at_2_24 + fixture::mbf((1 << 24) - 2) + fixture::mbf(3)},
      {"low ff ff ff ff", fixture::mbf(3) + ff + fixture::mbf(3)},
      {"active ff ff ff ff", fixture::mbf(3) + fixture::mbf(1) + ff},
      {"active 2^24", fixture::mbf(3) + fixture::mbf(1) + at_2_24},
  };
  for (const Case& c : cases) {
    for (BaseOpenMode mode : {BaseOpenMode::kAppend, BaseOpenMode::kUpdate}) {
      SCOPED_TRACE(c.name);
      ScratchDir d;
      auto b = build_base(1, 3);
      b.msgs.replace(0, 12, c.numbers);
      write_base(d.path(), b);
      frame::Run run = make_run(d.path());
      MsgBase base;
      EXPECT_EXIT(
          {
            open_msg_base(run, base, 0, nullptr, mode);
            InboundMessage msg;
            append_message(run, base, msg, {});
            close_area_base(run, base);
            std::exit(0);
          },
          ::testing::ExitedWithCode(1), "^Cannot read from .*/MSGS\n$");
      EXPECT_EQ(testing::read_bytes(d / "MSGS"), b.msgs);
      EXPECT_EQ(testing::read_bytes(d / "MSGS.NDX"), b.index);
    }
  }
}

// The largest number a base holds is 2^24 - 1: a base that reaches it takes
// the message that gets it and no more.
TEST(OpenForChange, ABaseAtTheLargestNumberTakesNoMore) {
  ScratchDir d;
  write_base(d.path(), build_base(kMaxBaseNumber - 3, 3));
  frame::Run run = make_run(d.path());
  MsgBase base;
  InboundMessage msg;
  msg.date = "07 Mar 94  09:05:11";
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(select_area_base(run, base, "ECHO1"), kAreaBaseOpen);
  append_message(run, base, msg, {});
  EXPECT_EXIT(append_message(run, base, msg, {}), ::testing::ExitedWithCode(1),
              "^Cannot write to .*/MSGS\n$");
  close_area_base(run, base);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fixture::numbers_on_disk(d.path()).high, kMaxBaseNumber);
  EXPECT_EQ(fixture::numbers_on_disk(d.path()).active, 4);
  EXPECT_EQ(check_msg_base(fixture::text_bytes(testing::read_bytes(d / "MSGS")),
                           fixture::text_bytes(testing::read_bytes(d / "MSGS.NDX"))),
            std::vector<std::string>{});
}

// Messages past the counted ones, the last perhaps half-written, are cut off
// when the base is opened under the lock: a writer killed before its
// numbers left them. Without the lock (NETWORK off) they may be what the BBS
// is appending at this moment: they stay, and the new message goes after
// the file's real end (after the blocks that the message cut short claims),
// its index entry at its number's place.
TEST(OpenAppend, TheUncountedTailIsCutOnlyUnderTheLock) {
  struct Case {
    bool network;
    bool half;          // the uncounted message cut short
    std::int32_t ours;  // the header block of the message appended
  };
  const Case cases[] = {{true, false, 8}, {true, true, 8}, {false, false, 10}, {false, true, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "network " << c.network << ", half " << c.half);
    ScratchDir d;
    // Message 4 written with its index entry, the numbers still those of 1 to 3.
    auto b = build_base(1, 4);
    b.msgs.replace(0, 128, build_base(1, 3).msgs.substr(0, 128));
    if (c.half) b.msgs.resize(b.msgs.size() - 100);
    write_base(d.path(), b);
    frame::Run run = make_run(d.path(), c.network);
    MsgBase base;
    InboundMessage msg;
    msg.date = "07 Mar 94  09:05:11";
    msg.subject = "Ours";
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(select_area_base(run, base, "ECHO1"), kAreaBaseOpen);
    append_message(run, base, msg, fixture::text_bytes("text"));
    close_area_base(run, base);
    ::testing::internal::GetCapturedStdout();

    const std::string m = testing::read_bytes(d / "MSGS");
    const std::string ndx = testing::read_bytes(d / "MSGS.NDX");
    const std::size_t at = static_cast<std::size_t>(block_offset(c.ours));
    ASSERT_EQ(m.size(), at + 256);
    // Under the lock the counted messages 1 to 3 stay, else the tail too.
    const std::string kept = c.network ? b.msgs.substr(0, 7 * 128) : b.msgs;
    EXPECT_EQ(m.substr(128, kept.size() - 128), kept.substr(128));
    EXPECT_EQ(trim_field(m.substr(at + kMsgSubject.offset, kMsgSubject.width)), "Ours");
    EXPECT_EQ(ndx, b.index.substr(0, 12) + fixture::mbf(c.ours));
    EXPECT_EQ(fixture::numbers_on_disk(d.path()).high, 4);
    if (c.half && !c.network) {
      EXPECT_EQ(m.substr(b.msgs.size(), at - b.msgs.size()), std::string(at - b.msgs.size(), ' '))
          << "the message cut short gets its blocks";
    }
    EXPECT_EQ(check_msg_base(fixture::text_bytes(m), fixture::text_bytes(ndx)),
              std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace marlvex::msgbase
