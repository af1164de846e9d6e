// Reading messages at index entries, on sound and on damaged bases.
#include <gtest/gtest.h>

#include <functional>

#include "base_fixture.h"
#include "msgbase/base_reader.h"

namespace marlvex::msgbase {
namespace {

using fixture::build_base;
using fixture::make_run;
using fixture::write_base;
using testing::ScratchDir;

class ReaderTest : public ::testing::Test {
 protected:
  // Messages 1 to 3 at blocks 2, 4 and 6, each with one text block; the
  // damage is done to the bytes before they are written.
  void open(const std::function<void(fixture::BaseBytes&)>& damage = {}) {
    auto b = build_base(1, 3);
    if (damage) damage(b);
    write_base(dir_.path(), b);
    std::int32_t start = 1;
    ASSERT_EQ(open_msg_base(run_, base_, 0, &start, BaseOpenMode::kRead), 0);
  }
  void TearDown() override { close_msg_base(run_, base_); }

  ScratchDir dir_;
  frame::Run run_ = make_run(dir_.path());
  MsgBase base_;
  MsgHeader header_;
  std::vector<std::uint8_t> text_;
};

TEST_F(ReaderTest, ReadsEachEntrysHeaderAndText) {
  open();
  for (std::int32_t n = 1; n <= 3; ++n) {
    const auto block = read_index_entry(base_);
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(read_message(base_, *block, header_, text_), ReadResult::kMessage);
    EXPECT_EQ(header_.number, n);
    std::string want = "message " + std::to_string(n);
    want.resize(128, ' ');
    EXPECT_EQ(fixture::bytes_text(text_), want);
  }
  EXPECT_FALSE(read_index_entry(base_).has_value()) << "end of the index";
}

TEST_F(ReaderTest, EntriesOfOneOrLessAreNoMessage) {
  open();
  for (std::int32_t block : {0, 1, -5}) {
    header_.number = 77;
    EXPECT_EQ(read_message(base_, block, header_, text_), ReadResult::kSkipped);
    EXPECT_EQ(header_.number, 77) << "nothing read";
  }
}

TEST_F(ReaderTest, EntryPastTheEndStops) {
  open();
  // The file has 7 blocks; a header at block 8 or later lies outside it.
  for (std::int32_t block : {8, 9, 1 << 23, 0x7FFFFFFF}) {
    EXPECT_EQ(read_message(base_, block, header_, text_), ReadResult::kEnd) << block;
    EXPECT_TRUE(text_.empty());
  }
}

TEST_F(ReaderTest, BlockCountZeroIsSkippedWithItsHeader) {
  open([](fixture::BaseBytes& b) { b.msgs[128 * 3 + kMsgBlockCount.offset] = 0; });
  EXPECT_EQ(read_message(base_, 4, header_, text_), ReadResult::kSkipped);
  EXPECT_EQ(header_.number, 2);
  EXPECT_TRUE(text_.empty());
}

TEST_F(ReaderTest, TruncatedLastMessageIsTheLastRead) {
  open([](fixture::BaseBytes& b) { b.msgs.resize(b.msgs.size() - 60); });
  EXPECT_EQ(read_message(base_, 4, header_, text_), ReadResult::kMessage);
  EXPECT_EQ(read_message(base_, 6, header_, text_), ReadResult::kTruncated);
  EXPECT_EQ(header_.number, 3);
  EXPECT_TRUE(text_.empty());
}

TEST_F(ReaderTest, BlockCountRunningFarPastTheEnd) {
  open([](fixture::BaseBytes& b) { b.msgs[128 * 1 + kMsgBlockCount.offset] = '\xFF'; });
  EXPECT_EQ(read_message(base_, 2, header_, text_), ReadResult::kTruncated);
  EXPECT_EQ(read_message(base_, 4, header_, text_), ReadResult::kMessage) << "others still read";
}

TEST_F(ReaderTest, MessagesInAnyOrderAndOnceTheFileHasGrown) {
  open();
  // Forwards, backwards and the same one twice: each read finds its header
  // wherever the previous one left the file.
  for (std::int32_t n : {3, 1, 1, 2, 3, 2}) {
    ASSERT_EQ(read_message(base_, 2 * n, header_, text_), ReadResult::kMessage) << n;
    EXPECT_EQ(header_.number, n);
    EXPECT_EQ(fixture::bytes_text(text_).substr(0, 9), "message " + std::to_string(n));
  }
  // Block 8 lies past the end, where the last message left the file; once
  // another writer has appended message 4 there, it is read.
  EXPECT_EQ(read_message(base_, 8, header_, text_), ReadResult::kEnd);
  const std::string fourth = build_base(1, 4).msgs.substr(7 * kBlockSize);
  testing::write_bytes(dir_.path() + "/MSGS", build_base(1, 3).msgs + fourth);
  ASSERT_EQ(read_message(base_, 8, header_, text_), ReadResult::kMessage);
  EXPECT_EQ(header_.number, 4);
  EXPECT_EQ(fixture::bytes_text(text_).substr(0, 9), "message 4");
}

TEST_F(ReaderTest, PartialIndexEntryEndsTheIndex) {
  open([](fixture::BaseBytes& b) { b.index.resize(6); });
  EXPECT_EQ(read_index_entry(base_), 2);
  EXPECT_FALSE(read_index_entry(base_).has_value());
}

}  // namespace
}  // namespace marlvex::msgbase
