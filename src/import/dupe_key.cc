/*
 * Runs bytes through a table-driven CRC held in the key; a field may be added in several pieces,
 * since only byte order counts.
 */
#include "import/dupe_key.h"

#include <array>

namespace marlvex::import {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // For i = 128, seven plain shifts leave 1 and the eighth step gives 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

}  // namespace

void DupeKey::add(std::uint8_t byte) { crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

void DupeKey::add(util::Bytes bytes) {
  for (std::uint8_t b : bytes) add(b);
}

void DupeKey::add(std::string_view text) {
  for (char c : text) add(static_cast<std::uint8_t>(c));
}

}  // namespace marlvex::import
