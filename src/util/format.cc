/*
 * Formats printf-style text in a 256-byte stack buffer and, when the result does not fit, again in
 * a heap buffer of exactly n + 1 bytes.
 */
#include "util/format.h"

#include <cstdio>
#include <vector>

namespace marlvex::util {

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // The first vsnprintf uses up its list, so ap stays untouched for the second.
  va_copy(copy, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  return std::string(big.data(), static_cast<size_t>(n));
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace marlvex::util
