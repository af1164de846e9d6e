// The duplicate key of a message: a CRC-32 (reflected IEEE 802.3 polynomial
// 0xEDB88320, starting from 0, no final inversion) over its date, to, from and
// subject fields as received, its leading kludge lines that begin with "M",
// and the first 10 bytes of its converted text. 0 marks an empty slot of the
// duplicate list, so a key that computes to 0 is used as 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/bytes.h"

namespace marlvex::import {

struct DupeKey {
  std::uint32_t crc = 0;

  void add(std::uint8_t byte);
  void add(util::Bytes bytes);
  void add(std::string_view text);
  // The key as stored in the list: never 0.
  std::uint32_t value() const { return crc == 0 ? 1 : crc; }
};

// How many bytes of the converted text go into the key.
constexpr std::size_t kDupeTextBytes = 10;

}  // namespace marlvex::import
