/*
 * Converts message numbers between 32-bit integers and the four-byte MBF singles of the base
 * files, low mantissa byte first and exponent last.
 */
#include "msgbase/mbf.h"

#include <bit>
#include <limits>

namespace marlvex::msgbase {

std::int32_t mbf_to_long(std::span<const std::uint8_t> b) {
  if (b.size() < kMbfSize) return 0;
  const int exponent = b[3];
  if (exponent <= 128) return 0;
  const std::uint32_t mantissa = 0x800000u | (static_cast<std::uint32_t>(b[2] & 0x7F) << 16) |
                                 (static_cast<std::uint32_t>(b[1]) << 8) | b[0];
  // Drops any fraction: exponent 130 with mantissa 0xC00000 shifts right by 22 and gives 3.
  if (exponent <= 152) return static_cast<std::int32_t>(mantissa >> (152 - exponent));
  // The mantissa has 24 bits: up to 7 more shifts still fit in 31 bits.
  if (exponent <= 159) return static_cast<std::int32_t>(mantissa << (exponent - 152));
  return std::numeric_limits<std::int32_t>::max();
}

std::array<std::uint8_t, kMbfSize> long_to_mbf(std::int32_t v) {
  if (v == 0) return {0, 0, 0, 0};
  // A float holds 24 significant bits, so larger values may round: 16777217 is stored as 16777216.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
  const std::uint32_t sign = bits >> 31;
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  const std::uint32_t fraction = bits & 0x7FFFFF;
  // MBF exponents run 2 above IEEE ones: 1 has 127 as a float and 129 here.
  return {static_cast<std::uint8_t>(fraction & 0xFF),
          static_cast<std::uint8_t>((fraction >> 8) & 0xFF),
          static_cast<std::uint8_t>((sign << 7) | ((fraction >> 16) & 0x7F)),
          static_cast<std::uint8_t>(exponent + 2)};
}

}  // namespace marlvex::msgbase
