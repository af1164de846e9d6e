// Microsoft Binary Format singles: every number in a MSGS or .NDX file is one
// of these 4-byte floats. These two conversions are the only way the program
// reads or writes such a number.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace marlvex::msgbase {

constexpr std::size_t kMbfSize = 4;

// Truncating conversion of 4 bytes in file order. The sign bit is ignored, so
// every number reads as non-negative; an exponent byte of 128 or less reads 0.
// Exponents above 152 (values of 2^24 and more, never met in a real base) give
// the float's integer value, saturated at INT32_MAX. Fewer than 4 bytes read 0.
std::int32_t mbf_to_long(std::span<const std::uint8_t> b);

// The value as an IEEE single turned into MBF: exact for 1 to 2^24 - 1; zero
// gives four zero bytes (the MBF zero); a negative value sets the sign bit.
std::array<std::uint8_t, kMbfSize> long_to_mbf(std::int32_t v);

}  // namespace marlvex::msgbase
