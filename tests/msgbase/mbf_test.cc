#include "msgbase/mbf.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace marlvex::msgbase {
namespace {

using Mbf = std::array<std::uint8_t, 4>;

TEST(Mbf, ReadsTheBaseNumbers) {
  struct Case {
    Mbf bytes;
    std::int32_t value;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x81}, 1},
      {{0x00, 0x00, 0x40, 0x82}, 3},
      {{0x00, 0x00, 0x48, 0x87}, 100},
      {{0x00, 0x00, 0x7A, 0x8A}, 1000},
      {{0x00, 0xFF, 0x7F, 0x90}, 65535},
      {{0x00, 0x00, 0x00, 0x00}, 0},         // the MBF zero
      {{0xFF, 0xFF, 0x7F, 0x80}, 0},         // 0.99..: below 1 reads 0
      {{0x12, 0x34, 0x56, 0x01}, 0},         // any exponent up to 128
      {{0x00, 0x00, 0xC8, 0x87}, 100},       // sign bit ignored
      {{0x00, 0x00, 0x60, 0x82}, 3},         // 3.5 truncates
      {{0xFF, 0xFF, 0x7F, 0x98}, 16777215},  // 2^24 - 1
      {{0x00, 0x00, 0x00, 0x99}, 16777216},  // beyond the range: the float's value
      {{0x00, 0x00, 0x00, 0xA0}, std::numeric_limits<std::int32_t>::max()},  // saturates
      {{0x00, 0x00, 0x00, 0xFF}, std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mbf_to_long(c.bytes), c.value)
        << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]) << " "
        << int(c.bytes[3]);
  }
}

TEST(Mbf, ShortInputReadsZero) {
  const std::uint8_t three[] = {0x00, 0x00, 0x81};
  EXPECT_EQ(mbf_to_long(three), 0);
}

TEST(Mbf, WritesTheBaseNumbers) {
  struct Case {
    std::int32_t value;
    Mbf bytes;
  };
  const Case cases[] = {
      {1, {0x00, 0x00, 0x00, 0x81}},     {2, {0x00, 0x00, 0x00, 0x82}},
      {3, {0x00, 0x00, 0x40, 0x82}},     {100, {0x00, 0x00, 0x48, 0x87}},
      {4096, {0x00, 0x00, 0x00, 0x8D}},  {65535, {0x00, 0xFF, 0x7F, 0x90}},
      {65536, {0x00, 0x00, 0x00, 0x91}}, {16777215, {0xFF, 0xFF, 0x7F, 0x98}},
      {0, {0x00, 0x00, 0x00, 0x00}},     {-3, {0x00, 0x00, 0xC0, 0x82}},
  };
  for (const Case& c : cases) EXPECT_EQ(long_to_mbf(c.value), c.bytes) << c.value;
}

// Every value from 1 to 2^24 - 1 survives the round trip: all of the low
// range, then a stride that meets every exponent and many mantissa patterns,
// and each power of two with its neighbours.
TEST(Mbf, RoundTripsOneTo2To24) {
  auto round_trip = [](std::int32_t v) { return mbf_to_long(long_to_mbf(v)); };
  for (std::int32_t v = 1; v <= 70000; ++v) ASSERT_EQ(round_trip(v), v);
  for (std::int32_t v = 70001; v < (1 << 24); v += 997) ASSERT_EQ(round_trip(v), v);
  for (int k = 1; k < 24; ++k) {
    for (std::int32_t v : {(1 << k) - 1, 1 << k, (1 << k) + 1}) ASSERT_EQ(round_trip(v), v);
  }
  ASSERT_EQ(round_trip((1 << 24) - 1), (1 << 24) - 1);
}

}  // namespace
}  // namespace marlvex::msgbase
