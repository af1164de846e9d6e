// Little-endian byte coding over spans. Every binary layout of the program
// (bases, packets, stored messages, state files) is encoded and decoded here,
// never by casting a struct onto a buffer and never through signed char.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marlvex::util {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

inline std::uint16_t get_le16(Bytes b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::uint32_t get_le32(Bytes b, std::size_t off) {
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
inline std::int32_t get_le32s(Bytes b, std::size_t off) {
  return static_cast<std::int32_t>(get_le32(b, off));
}
inline void put_le16(MutableBytes b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v & 0xFF);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(MutableBytes b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// Fixed-width text field: copies up to width bytes of s, the rest filled with pad.
inline void put_text(MutableBytes b, std::size_t off, std::size_t width, std::string_view s,
                     std::uint8_t pad) {
  for (std::size_t i = 0; i < width; ++i)
    b[off + i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : pad;
}
// Reads a fixed-width text field up to its first NUL.
inline std::string get_text(Bytes b, std::size_t off, std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < width && b[off + i] != 0; ++i) s.push_back(static_cast<char>(b[off + i]));
  return s;
}

}  // namespace marlvex::util
