/*
 * Checks how a bundle gets its name. bundle_name builds the stem and the day part from our address
 * and the link's, and free_bundle_name then raises the last digit past the bundles already in the
 * folder. The first is run over a table of address pairs, the second against real files in the
 * scratch folder of BundleRun.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "outbound/bundle.h"
#include "fixture.h"

namespace marlvex::outbound {
namespace {

using testing::aka;
using testing::node;

struct NameCase {
  const char* name;
  config::FtnAddress main;
  config::NodeEntry node;
  const char* day;
  const char* expect;
  // Position in cfg.akas, not the AKA's number; -1 means the main address named the bundle.
  int aka_index;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class BundleNames : public ::testing::TestWithParam<NameCase> {};

// UseAka, worked through: the node asks for AKA number 2, which is 2:281/10, and has the address
// 2:280/2. The nets give 281-280 = 0001, the nodes 10-2 = 0008, so the name is 00010008 and the
// index 1. A negative difference wraps to 16 bits: 1-2 is ffff.
TEST_P(BundleNames, FromTheAddressDifferences) {
  const NameCase& c = GetParam();
  config::Config cfg;
  cfg.origin = c.main;
  cfg.akas = {aka(1, {2, 280, 100, 0}, "fidonet"), aka(2, {2, 281, 10, 0}, "fidonet")};
  BundleName b = bundle_name(cfg, c.node, c.day);
  EXPECT_EQ(b.name, c.expect);
  EXPECT_EQ(b.aka_index, c.aka_index);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleNames,
    ::testing::Values(
        NameCase{"NodeAbove", {2, 280, 1, 0}, node({2, 280, 2, 0}), "MO", "0000ffff.MO0", -1},
        NameCase{"NetAbove", {2, 280, 1, 0}, node({2, 281, 1, 0}), "MO", "ffff0000.MO0", -1},
        NameCase{"Below", {2, 280, 5, 0}, node({2, 275, 2, 0}), "TU", "00050003.TU0", -1},
        NameCase{"PointNode", {2, 280, 1, 0}, node({2, 280, 1, 7}), "FR", "P0000007.FR0", -1},
        NameCase{"MainPointNamesEveryBundle",
                 {2, 280, 1, 3},
                 node({1, 105, 42, 0}, 2),
                 "SA",
                 "P0000003.SA0",
                 -1},
        NameCase{"UseAka", {2, 280, 1, 0}, node({2, 280, 2, 0}, 2), "SU", "00010008.SU0", 1},
        NameCase{"UseAkaOnAPointNode",
                 {2, 280, 1, 0},
                 node({2, 281, 10, 9}, 1),
                 "WE",
                 "ffff005a.WE0",
                 0},
        NameCase{"UseAkaThatNamesNoAka",
                 {2, 280, 1, 0},
                 node({2, 280, 2, 0}, 5),
                 "TH",
                 "0000ffff.TH0",
                 -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BundleDigit, RaisedPastTheBundlesOfTheDay) {
  testing::BundleRun r;
  EXPECT_EQ(free_bundle_name(r.run.cfg.packet, "0000ffff.MO0"), "0000ffff.MO0");
  marlvex::testing::write_bytes(r.out("0000ffff.MO0"), "a");
  marlvex::testing::write_bytes(r.out("0000FFFF.mo1"), "b");  // letter case does not matter
  EXPECT_EQ(free_bundle_name(r.run.cfg.packet, "0000ffff.MO0"), "0000ffff.MO2");
}

// With every digit in use the name falls back to digit 0, so the caller is handed a bundle that
// exists already.
TEST(BundleDigit, AllTenTakenGivesDigitZero) {
  testing::BundleRun r;
  for (char d = '0'; d <= '9'; ++d)
    marlvex::testing::write_bytes(r.out(std::string("0000ffff.MO") + d), "x");
  EXPECT_EQ(free_bundle_name(r.run.cfg.packet, "0000ffff.MO0"), "0000ffff.MO0");
}

}  // namespace
}  // namespace marlvex::outbound
