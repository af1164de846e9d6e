// The byte stream of a packet being tossed: a file read through one
// 20,480-byte buffer (or bytes in memory), with a look-ahead for the AREA
// line, the kludges, the start of the next message and, when a field has no
// NUL at its limit, the fields that follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/file.h"
#include "util/bytes.h"

namespace marlvex::import {

class PacketStream {
 public:
  static constexpr std::size_t kBufferSize = 32768;
  static constexpr std::size_t kMaxLookAhead = 512;

  explicit PacketStream(host::File& file);
  explicit PacketStream(util::Bytes bytes);

  // The next byte, or -1 at the end of the stream.
  int get() {
    if (start_ == end_) return get_slow();
    ++taken_;
    return buffer_[start_++];
  }
  // The byte `ahead` positions on (0 = the next one) without taking it, or
  // -1 beyond the end. `ahead` is below kMaxLookAhead.
  int peek(std::size_t ahead = 0) {
    if (end_ - start_ <= ahead) return peek_slow(ahead);
    return buffer_[start_ + ahead];
  }
  // Takes the bytes up to the next NUL and the NUL, appending them to out
  // while it holds fewer than keep bytes; false when the stream ends first.
  bool read_to_nul(std::vector<std::uint8_t>& out, std::size_t keep);
  // Takes up to out.size() bytes; returns how many there were.
  std::size_t read(std::span<std::uint8_t> out);
  // The bytes held from the next one on, without taking them: at least one,
  // or none at the end of the stream. skip(n) then takes n of them.
  std::span<const std::uint8_t> window() {
    if (start_ == end_ && !fill(1)) return {};
    return {buffer_.data() + start_, end_ - start_};
  }
  void skip(std::size_t n) {
    start_ += n;
    taken_ += n;
  }
  bool at_end() { return peek() < 0; }
  // Bytes taken from the stream so far.
  std::size_t position() const { return taken_; }

 private:
  bool fill(std::size_t need);
  int get_slow();
  int peek_slow(std::size_t ahead);

  host::File* file_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // next byte in buffer_
  std::size_t end_ = 0;    // end of the bytes held
  std::size_t taken_ = 0;
};

}  // namespace marlvex::import
