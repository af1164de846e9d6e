// Duplicate keys, the duplicate list and its file.
#include <gtest/gtest.h>

#include <filesystem>

#include "import/dupe_file.h"
#include "import/dupe_key.h"
#include "support/run_binary.h"

namespace marlvex::import {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

// Puts the lowest byte first, the order in which the list's file keeps its keys: 0x01020304
// becomes the bytes 04 03 02 01.
std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::vector<std::uint32_t> keys_of(const DupeList& list) {
  // The array holds slot_count + 1 keys. The extra one at the end is the overflow slot, which
  // takes the key pushed out of the last searched slot, so the comparisons below cover it too.
  return std::vector<std::uint32_t>(list.keys.get(), list.keys.get() + list.slot_count + 1);
}

TEST(DupeKeyTest, Crc32WithoutInversionAndZeroMadeOne) {
  DupeKey k;
  k.add(std::string_view("abc"));
  EXPECT_EQ(k.value(), 0xCA6598D0u);
  DupeKey bytewise;
  for (char c : std::string_view("abc")) bytewise.add(static_cast<std::uint8_t>(c));
  EXPECT_EQ(bytewise.value(), k.value());
  DupeKey empty;
  // The raw sum of nothing is 0, which value() must not hand out as a key: a stored 0 would read
  // as the end of the list.
  EXPECT_EQ(empty.crc, 0u);
  EXPECT_EQ(empty.value(), 1u) << "0 marks an empty slot";
  DupeKey high;
  high.add(std::uint8_t{0xFF});  // bytes above 127 are not sign-extended
  EXPECT_EQ(high.value(), 0x2D02EF8Du);
}

TEST(DupeListTest, NewestFirstWithOverflowSlot) {
  DupeList list;
  ASSERT_TRUE(allocate_dupe_list(list, 2));
  EXPECT_FALSE(check_duplicate(list, 11));
  EXPECT_FALSE(check_duplicate(list, 22));
  EXPECT_FALSE(check_duplicate(list, 33));
  // Two slots and three keys: 33 and 22 are in the searched slots, 11 has moved on to the overflow
  // slot.
  EXPECT_EQ(keys_of(list), (std::vector<std::uint32_t>{33, 22, 11}));
  EXPECT_TRUE(check_duplicate(list, 22));
  EXPECT_EQ(keys_of(list), (std::vector<std::uint32_t>{33, 22, 11}))
      << "a duplicate changes nothing";
  EXPECT_FALSE(check_duplicate(list, 11)) << "the overflow slot is not searched";
  // The key 11 counts as new, so it goes to the front and moves 33 and 22 down one place. The old
  // 11 drops off the end.
  EXPECT_EQ(keys_of(list), (std::vector<std::uint32_t>{11, 33, 22}));
  EXPECT_EQ(encode_dupe_file(list),
            (std::vector<std::uint8_t>{11, 0, 0, 0, 33, 0, 0, 0, 22, 0, 0, 0}));
}

TEST(DupeListTest, EmptySlotEndsTheSearch) {
  DupeList list;
  ASSERT_TRUE(allocate_dupe_list(list, 3));
  // Four keys for three slots and the overflow. The search meets the 0 in front and stops before
  // the 7, so 7 is inserted again and the rest moves down: 0, 7, 0 becomes 7, 0, 7, 0.
  std::string file = le32(0) + le32(7) + le32(0) + le32(0);
  decode_dupe_file(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
                   list);
  EXPECT_FALSE(check_duplicate(list, 7));
  EXPECT_EQ(keys_of(list), (std::vector<std::uint32_t>{7, 0, 7, 0}));
}

TEST(DupeListTest, FilesOfAnyLength) {
  // With two slots a full list is 3 keys, or 12 bytes. Fewer bytes give an empty list, while bytes
  // past the twelfth are ignored.
  struct Case {
    std::string file;
    std::vector<std::uint32_t> keys;
  } cases[] = {
      {"", {0, 0, 0}},
      {le32(5) + le32(6), {0, 0, 0}},  // shorter than the list: starts empty
      {le32(5) + le32(6) + le32(7), {5, 6, 7}},
      {le32(5) + le32(6) + le32(7) + le32(8) + "xy",
       {5, 6, 7}},  // written with a larger DUPE_CHECK
      {le32(0xFFFFFFFF) + le32(0x80000000) + le32(1) + "z", {0xFFFFFFFF, 0x80000000, 1}},
  };
  for (const auto& c : cases) {
    DupeList list;
    ASSERT_TRUE(allocate_dupe_list(list, 2));
    // A leftover key in the list shows that decoding a short file clears the slots and does not
    // just leave them as allocated.
    list.keys[0] = 99;
    decode_dupe_file(std::span(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size()),
                     list);
    EXPECT_EQ(keys_of(list), c.keys) << c.file.size();
  }
}

TEST(DupeFileTest, CreatedWhenMissingAndWrittenWholeAtSave) {
  ScratchDir d;
  std::filesystem::create_directories(d / "echo");
  frame::Run run;
  run.cfg.dupe_check = 4;
  config::AreaEntry area;
  area.name = "ECHO";
  area.base_dir = d / "echo";
  area.base_file = "MSGS";
  area.base_mode = config::BaseMode::kDupeCheck;
  run.cfg.areas = {area};
  EXPECT_EQ(dupe_file_path(run.cfg.areas[0]), d / "echo/MSGS.DUP");

  DupeList list;
  load_dupe_file(run, list, 0);
  EXPECT_EQ(read_bytes(d / "echo/MSGS.DUP"), "") << "created empty";
  EXPECT_EQ(list.slot_count, 4u);
  check_duplicate(list, 0x01020304);
  check_duplicate(list, 0xA0B0C0D0);
  save_dupe_file(run, list, 0);
  // Four slots and the overflow make five keys, 20 bytes, newest first, with zeros for the slots
  // not yet used.
  EXPECT_EQ(read_bytes(d / "echo/MSGS.DUP"),
            le32(0xA0B0C0D0) + le32(0x01020304) + le32(0) + le32(0) + le32(0));

  DupeList again;
  // A second list has nothing but the file to go by, so finding the older key proves the round
  // trip.
  load_dupe_file(run, again, 0);
  EXPECT_TRUE(check_duplicate(again, 0x01020304));
}

}  // namespace
}  // namespace marlvex::import
