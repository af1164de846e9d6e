#include "msgbase/text_to_base.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/output.h"
#include "msgbase/base_format.h"

namespace marlvex::msgbase {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kSoftCr = 0x8D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kKludge = 0x01;

// The characters that end a run of ordinary ones: CR, soft CR, LF and ^A.
constexpr std::array<bool, 256> kEndsRun = [] {
  std::array<bool, 256> ends{};
  for (std::uint8_t c : {kCr, kSoftCr, kLf, kKludge}) ends[c] = true;
  return ends;
}();
// The length of the run of ordinary characters at the start of the bytes,
// at most `most`: sixteen at a time where the processor compares them so.
std::size_t plain_run_length(const std::uint8_t* p, std::size_t most) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i soft_cr = _mm_set1_epi8(static_cast<char>(kSoftCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  const __m128i kludge = _mm_set1_epi8(static_cast<char>(kKludge));
  for (; k + 16 <= most; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i ends =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, soft_cr)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, kludge)));
    const int mask = _mm_movemask_epi8(ends);
    if (mask != 0) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (k < most && !kEndsRun[p[k]]) ++k;
  return k;
}

constexpr std::size_t kWrapColumn = 79;
constexpr std::size_t kLongestBrokenTail = 78;
constexpr std::size_t kIntlAddressScan = 14;
constexpr std::size_t kNumberWidth = 6;

// The character sets in which 0x8D is a printable character: the DOS and
// IBM code pages (CP863's is a double low line and CP864's a box corner, the
// others' a letter).
constexpr std::string_view kSoftCrCharsets[] = {
    "IBMPC", "+7_FIDO", "CP437", "CP737", "CP775", "CP848", "CP850", "CP852", "CP855", "CP857",
    "CP858", "CP860",   "CP861", "CP862", "CP863", "CP864", "CP865", "CP866", "CP869", "CP1125",
};

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The character set that a control line of the text names: a ^A at the
// start of a line (the text's start, or after a CR or LF) and CHRS or
// CHARSET; the first such line counts.
std::string charset_in_text(const std::vector<std::uint8_t>& text, std::size_t end) {
  for (std::size_t p = 0; p < end;) {
    const void* hit = std::memchr(text.data() + p, kKludge, end - p);
    if (hit == nullptr) break;
    const std::size_t k =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text.data());
    p = k + 1;
    if (k > 0 && text[k - 1] != kCr && text[k - 1] != kLf) continue;
    std::size_t line_end = p;
    while (line_end < end && text[line_end] != kCr && text[line_end] != kLf) ++line_end;
    std::string_view charset = charset_of_kludge(
        std::string_view(reinterpret_cast<const char*>(text.data()) + p, line_end - p));
    if (!charset.empty()) return std::string(charset);
  }
  return {};
}

class TextConverter {
 public:
  TextConverter(frame::Run& run, InboundMessage& msg, bool netmail)
      : run_(run), msg_(msg), text_(msg.text), netmail_(netmail) {
    const void* nul = text_.empty() ? nullptr : std::memchr(text_.data(), 0, text_.size());
    end_ = nul == nullptr
               ? text_.size()
               : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - text_.data());
    // Most texts hold no 0x8D at all; only those that do need their set.
    if (end_ > 0 && std::memchr(text_.data(), kSoftCr, end_) != nullptr)
      soft_cr_is_text_ =
          soft_cr_is_character(msg.charset.empty() ? charset_in_text(text_, end_) : msg.charset);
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
      if (c == kCr || (c == kSoftCr && !soft_cr_is_text_)) {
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
    const std::uint8_t* run = &text_[read_];
    const std::size_t k = plain_run_length(run, most);
    if (k == 0) return false;
    // The run's last space, where a wrap may break it.
    if (const void* space = ::memrchr(run, ' ', k)) {
      last_space_ = write_ + static_cast<std::size_t>(static_cast<const std::uint8_t*>(space) - run);
    }
    if (write_ != read_) std::memmove(&text_[write_], run, k);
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
  // character; nullopt when they do not begin with a digit, when a digit is
  // followed by anything but a stop ("5x" names no point), or when the
  // number does not fit 16 bits: a kludge that names no address is ignored.
  std::optional<std::uint16_t> number_at(std::size_t q, std::string_view stops) const {
    unsigned value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < kNumberWidth && q + i < end_; ++i) {
      const std::uint8_t c = text_[q + i];
      if (stops.find(static_cast<char>(c)) != std::string_view::npos) break;
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
      ++digits;
    }
    if (digits == 0 || value > 0xFFFF) return std::nullopt;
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
  bool soft_cr_is_text_ = false;  // 0x8D is a character of the message's set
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

std::string_view charset_of_kludge(std::string_view line) {
  std::string_view rest;
  if (line.starts_with("CHRS")) {
    rest = line.substr(4);
  } else if (line.starts_with("CHARSET")) {
    rest = line.substr(7);
  } else {
    return {};
  }
  if (rest.starts_with(':')) {
    rest.remove_prefix(1);
  } else if (!rest.starts_with(' ')) {
    return {};  // another keyword that begins the same way
  }
  std::size_t from = 0;
  while (from < rest.size() && (rest[from] == ' ' || rest[from] == '\t')) ++from;
  std::size_t to = from;
  while (to < rest.size() && rest[to] != ' ' && rest[to] != '\r' && rest[to] != '\n') ++to;
  return rest.substr(from, to - from);
}

bool soft_cr_is_character(std::string_view charset) {
  for (std::string_view known : kSoftCrCharsets)
    if (same_letters(charset, known)) return true;
  return false;
}

}  // namespace marlvex::msgbase
