#include "msgbase/text_to_base.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "frame/output.h"
#include "msgbase/base_format.h"

namespace marlvex::msgbase {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kSoftCr = 0x8D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kKludge = 0x01;
constexpr std::size_t kWrapColumn = 79;
constexpr std::size_t kLongestBrokenTail = 78;
constexpr std::size_t kIntlAddressScan = 14;
constexpr std::size_t kNumberWidth = 6;

class TextConverter {
 public:
  TextConverter(frame::Run& run, InboundMessage& msg, bool netmail)
      : run_(run), msg_(msg), text_(msg.text), netmail_(netmail) {
    end_ = static_cast<std::size_t>(std::find(text_.begin(), text_.end(), 0) - text_.begin());
  }

  std::size_t run() {
    while (read_ < end_) {
      if (take_plain_run()) continue;
      const std::uint8_t c = text_[read_];
      watch(read_);
      ++column_;
      if (c == ' ') last_space_ = write_;
      if (write_ >= kMessageTextLimit) return cut();
      ++read_;
      if (c == kCr || c == kSoftCr) {
        text_[write_++] = kLineEnd;
        column_ = 0;
      } else if (c == kLf || c == kKludge) {
        // The character after it goes in the same step, as it is; a CR or
        // the end is left to the next step.
        if (read_ < end_ && text_[read_] != kCr) {
          watch(read_);
          text_[write_++] = text_[read_++];
        }
      } else {
        text_[write_++] = c;
      }
      wrap();
    }
    text_.resize(write_);
    return write_;
  }

 private:
  // Ordinary characters (no CR, soft CR, LF or ^A) that keep the column
  // within kWrapColumn move in one piece: each would go through the loop's
  // plain path and never wrap. Netmail goes byte by byte for its kludges.
  // false when not even one character can go this way.
  bool take_plain_run() {
    if (netmail_ || column_ >= kWrapColumn || write_ >= kMessageTextLimit) return false;
    const std::size_t most =
        std::min({kWrapColumn - column_, end_ - read_, kMessageTextLimit - write_});
    std::size_t k = 0;
    std::optional<std::size_t> space;
    for (; k < most; ++k) {
      const std::uint8_t c = text_[read_ + k];
      if (c == kCr || c == kSoftCr || c == kLf || c == kKludge) break;
      if (c == ' ') space = k;
    }
    if (k == 0) return false;
    if (write_ != read_) std::memmove(&text_[write_], &text_[read_], k);
    if (space) last_space_ = write_ + *space;
    write_ += k;
    read_ += k;
    column_ += k;
    return true;
  }

  std::size_t cut() {
    frame::report_error(run_.out, "ERROR: Message text to long!");
    text_.resize(kMessageTextLimit);
    text_[kMessageTextLimit - 1] = 0;
    return kMessageTextLimit;
  }

  void wrap() {
    if (column_ <= kWrapColumn) return;
    if (!last_space_ || write_ == 0) {
      column_ = 0;
      return;
    }
    const std::size_t tail = write_ - 1 - *last_space_;
    if (tail <= kLongestBrokenTail) {
      text_[*last_space_] = kLineEnd;
      column_ = tail;
    } else {
      column_ = 0;
    }
  }

  bool follows(std::size_t p, std::string_view word) const {
    if (p + word.size() > end_) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (text_[p + i] != static_cast<std::uint8_t>(word[i])) return false;
    return true;
  }

  // A ^A, one further character and "NTL" or "MPT": the netmail kludges.
  void watch(std::size_t p) {
    if (!netmail_ || text_[p] != kKludge) return;
    if (follows(p + 2, "NTL")) read_intl(p + 5);
    if (follows(p + 2, "MPT")) read_fmpt(p + 5);
  }

  std::size_t skip_one_space(std::size_t q) const {
    return q < end_ && text_[q] == ' ' ? q + 1 : q;
  }

  // The number in up to kNumberWidth characters from q, before a stop
  // character; nullopt when they do not begin with a digit.
  std::optional<std::uint16_t> number_at(std::size_t q, std::string_view stops) const {
    unsigned value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < kNumberWidth && q + i < end_; ++i) {
      const std::uint8_t c = text_[q + i];
      if (stops.find(static_cast<char>(c)) != std::string_view::npos) break;
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  }

  // "INTL dest orig": the zone of the origin address.
  void read_intl(std::size_t q) {
    q = skip_one_space(q);
    std::size_t passed = 0;
    while (q < end_ && text_[q] != ' ' && passed < kIntlAddressScan) {
      ++q;
      ++passed;
    }
    if (q >= end_ || text_[q] != ' ') return;
    if (auto zone = number_at(q + 1, ":")) msg_.origin_zone = *zone;
  }

  void read_fmpt(std::size_t q) {
    if (auto point = number_at(skip_one_space(q), "\r\n ")) msg_.origin_point = *point;
  }

  frame::Run& run_;
  InboundMessage& msg_;
  std::vector<std::uint8_t>& text_;
  const bool netmail_;
  std::size_t end_ = 0;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
  std::size_t column_ = 0;
  std::optional<std::size_t> last_space_;
};

}  // namespace

std::size_t convert_text_to_base(frame::Run& run, InboundMessage& msg, bool netmail) {
  return TextConverter(run, msg, netmail).run();
}

}  // namespace marlvex::msgbase
