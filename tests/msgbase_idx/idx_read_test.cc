// Reading a base that has the .IDX alone: the export scan reads index
// entries one after the other, so the .IDX gives it the header block of each
// number in turn, as the .NDX would.
#include <gtest/gtest.h>

#include "idx_fixture.h"
#include "msgbase/base_reader.h"

namespace marlvex::msgbase {
namespace {

using fixture::make_run;
using idx_fixture::build_idx_base;
using idx_fixture::IdxBaseBytes;
using idx_fixture::Indexes;
using idx_fixture::write_idx_base;
using testing::ScratchDir;

void set_offset(IdxBaseBytes& b, std::int32_t n, std::int32_t offset) {
  const auto at = static_cast<std::size_t>(idx_offset(n, 1)) + kIdxOffset.offset;
  for (int i = 0; i < 4; ++i)
    b.idx[at + i] = static_cast<char>((static_cast<std::uint32_t>(offset) >> (8 * i)) & 0xFF);
}

// Messages 1 to 5 at blocks 2, 4, 6, 8, 10: message 2 killed, message 3 gone,
// message 4's record damaged.
IdxBaseBytes mixed_base() {
  IdxBaseBytes b = build_idx_base(1, 5);
  set_offset(b, 2, -3 * 128);
  b.msgs[3 * 128 + kMsgActiveFlag.offset] = static_cast<char>(0xE2);
  set_offset(b, 3, 0);
  set_offset(b, 4, 100);
  return b;
}

// The blocks read from the start number to the end of the index.
std::vector<std::int32_t> entries_from(const std::string& dir, std::int32_t start,
                                       std::int32_t* start_after = nullptr) {
  frame::Run run = make_run(dir);
  MsgBase base;
  std::vector<std::int32_t> blocks;
  if (open_msg_base(run, base, 0, &start, BaseOpenMode::kRead) != 0) return blocks;
  EXPECT_FALSE(base.index.is_open());
  while (auto block = read_index_entry(base)) blocks.push_back(*block);
  if (start_after != nullptr) *start_after = start;
  close_msg_base(run, base);
  EXPECT_FALSE(base.idx.is_open());
  return blocks;
}

TEST(ReadThroughIdx, EntriesFromTheStartNumber) {
  ScratchDir d;
  IdxBaseBytes b = mixed_base();
  b.idx += std::string(10, '\x55');  // a partial record ends the index
  write_idx_base(d.path(), b, Indexes::kIdxOnly);
  struct Case {
    std::int32_t start;
    std::vector<std::int32_t> blocks;
    std::int32_t start_after;
  };
  const Case cases[] = {
      {1, {2, 4, 0, 0, 10}, 1},  // killed: its header is read and says so
      {4, {0, 10}, 4},
      {5, {10}, 5},
      {-3, {2, 4, 0, 0, 10}, 1},  // below low: raised to low
      {6, {}, 6},                 // above high: nothing to read
  };
  for (const Case& c : cases) {
    std::int32_t after = c.start;
    EXPECT_EQ(entries_from(d.path(), c.start, &after), c.blocks) << c.start;
    EXPECT_EQ(after, c.start_after) << c.start;
  }
}

TEST(ReadThroughIdx, KilledMessageReadsAsNotActive) {
  ScratchDir d;
  write_idx_base(d.path(), mixed_base(), Indexes::kIdxOnly);
  frame::Run run = make_run(d.path());
  MsgBase base;
  std::int32_t start = 2;
  ASSERT_EQ(open_msg_base(run, base, 0, &start, BaseOpenMode::kRead), 0);
  MsgHeader h;
  std::vector<std::uint8_t> text;
  ASSERT_EQ(read_message(base, *read_index_entry(base), h, text), ReadResult::kMessage);
  EXPECT_EQ(h.number, 2);
  EXPECT_NE(h.active_flag, kActive);
  close_msg_base(run, base);
}

// With both indexes the base is read through its .NDX, as before.
TEST(ReadThroughIdx, BaseWithBothIsReadThroughTheNdx) {
  ScratchDir d;
  IdxBaseBytes b = build_idx_base(1, 3);
  b.idx = std::string(b.idx.size(), '\0');
  write_idx_base(d.path(), b, Indexes::kBoth);
  frame::Run run = make_run(d.path());
  MsgBase base;
  std::int32_t start = 1;
  ASSERT_EQ(open_msg_base(run, base, 0, &start, BaseOpenMode::kRead), 0);
  EXPECT_FALSE(base.idx.is_open());
  std::vector<std::int32_t> blocks;
  while (auto block = read_index_entry(base)) blocks.push_back(*block);
  EXPECT_EQ(blocks, (std::vector<std::int32_t>{2, 4, 6}));
  close_msg_base(run, base);
}

TEST(ReadThroughIdx, NeitherIndexIsFatalWithTheNdxPath) {
  ScratchDir d;
  write_idx_base(d.path(), build_idx_base(1, 1), Indexes::kIdxOnly);
  std::filesystem::remove(d / "MSGS.IDX");
  frame::Run run = make_run(d.path());
  MsgBase base;
  std::int32_t start = 1;
  EXPECT_EXIT(open_msg_base(run, base, 0, &start, BaseOpenMode::kRead),
              ::testing::ExitedWithCode(1),
              "^Cannot open .*/MSGS\\.NDX\nNo such file or directory\n$");
}

}  // namespace
}  // namespace marlvex::msgbase
