// Splitting one fuzz input into the parts a target needs: a few leading
// bytes that choose settings, length-prefixed parts, and the rest. Taking
// past the end gives zeros and empty parts, so every input is usable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/bytes.h"

namespace marlvex::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::uint8_t byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  std::uint16_t le16() {
    std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  // Up to n bytes.
  util::Bytes take(std::size_t n) {
    n = std::min(n, bytes_.size() - pos_);
    util::Bytes part = bytes_.subspan(pos_, n);
    pos_ += n;
    return part;
  }
  // A part whose 16-bit little-endian length comes first.
  util::Bytes part() { return take(le16()); }
  util::Bytes rest() { return take(bytes_.size() - pos_); }

 private:
  util::Bytes bytes_;
  std::size_t pos_ = 0;
};

}  // namespace marlvex::fuzz
