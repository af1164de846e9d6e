/*
 * Checks the text form of an address, a node's area lookup and the first-match search among a
 * configuration's AKAs, each on small values built by hand.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace marlvex::config {
namespace {

TEST(AddressText, PointOnlyWhenNotZero) {
  EXPECT_EQ(address_text({2, 280, 5, 1}), "2:280/5.1");
  EXPECT_EQ(address_text({2, 280, 5, 0}), "2:280/5");
  EXPECT_EQ(address_text({3, 100, 7, 0}), "3:100/7");
}

TEST(AddressText, SixteenBitSigned) {
  // The parts after the zone print as signed 16-bit numbers: 32768 becomes 32768 - 65536 = -32768,
  // 65535 becomes -1, and 32767 is the largest that stays positive.
  EXPECT_EQ(address_text({2, 32767, 32768, 65535}), "2:32767/-32768.-1");
}

TEST(NodeEntry, Carries) {
  NodeEntry node;
  node.area_list = {1, 3, 5, 6, 7};
  node.area_count = 5;
  EXPECT_TRUE(node.carries(1));
  EXPECT_TRUE(node.carries(6));
  EXPECT_FALSE(node.carries(2));
  EXPECT_FALSE(node.carries(0));
  EXPECT_FALSE(NodeEntry{}.carries(0));
}

TEST(Config, AkaByNumberTakesTheFirst) {
  Config cfg;
  cfg.akas.resize(3);
  cfg.akas[0].number = 4;
  cfg.akas[1].number = 2;
  cfg.akas[1].address.node = 1;
  cfg.akas[2].number = 2;
  cfg.akas[2].address.node = 2;
  ASSERT_NE(cfg.aka_by_number(2), nullptr);
  EXPECT_EQ(cfg.aka_by_number(2), &cfg.akas[1]);
  EXPECT_EQ(cfg.aka_by_number(4), &cfg.akas[0]);
  EXPECT_EQ(cfg.aka_by_number(0), nullptr);
  EXPECT_EQ(Config{}.aka_by_number(1), nullptr);
}

}  // namespace
}  // namespace marlvex::config
