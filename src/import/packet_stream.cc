/*
 * Serves bytes from the part of buffer_ between start_ and end_, and calls fill() when too few are
 * held. Taking bytes advances start_ and taken_, so position() stays right when a refill resets
 * start_. A refill may move the held bytes, so a window() span must not be used after it.
 */
#include "import/packet_stream.h"

#include <algorithm>
#include <cstring>

namespace marlvex::import {

PacketStream::PacketStream(host::File& file) : file_(&file), buffer_(kBufferSize + kMaxLookAhead) {}

PacketStream::PacketStream(util::Bytes bytes)
    : buffer_(bytes.begin(), bytes.end()), end_(bytes.size()) {}

bool PacketStream::fill(std::size_t need) {
  if (end_ - start_ >= need) return true;
  if (file_ == nullptr) return false;
  // Fewer than need bytes are held here, at most 511 for a look-ahead, so moving them to the front
  // leaves over 32,768 bytes free to read into.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ - start_ < need) {
    std::size_t n =
        file_->read(std::span<std::uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
    // The bytes already held stay, so get() still returns them after a look-ahead fails.
    if (n == 0) return false;
    end_ += n;
  }
  return true;
}

int PacketStream::get_slow() {
  if (!fill(1)) return -1;
  ++taken_;
  return buffer_[start_++];
}

int PacketStream::peek_slow(std::size_t ahead) {
  if (!fill(ahead + 1)) return -1;
  return buffer_[start_ + ahead];
}

std::size_t PacketStream::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size() && fill(1)) {
    std::size_t n = std::min(out.size() - done, end_ - start_);
    std::memcpy(out.data() + done, buffer_.data() + start_, n);
    start_ += n;
    done += n;
  }
  taken_ += done;
  return done;
}

bool PacketStream::read_to_nul(std::vector<std::uint8_t>& out, std::size_t keep) {
  for (;;) {
    if (start_ == end_ && !fill(1)) return false;
    const std::uint8_t* from = buffer_.data() + start_;
    const std::size_t held = end_ - start_;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(from, 0, held));
    const std::size_t n = nul != nullptr ? static_cast<std::size_t>(nul - from) : held;
    // keep bounds the whole of out, earlier contents included; with 0, bytes are taken but none
    // stored.
    const std::size_t room = keep > out.size() ? keep - out.size() : 0;
    out.insert(out.end(), from, from + std::min(n, room));
    const std::size_t taken = nul != nullptr ? n + 1 : n;
    start_ += taken;
    taken_ += taken;
    if (nul != nullptr) return true;
  }
}

}  // namespace marlvex::import
