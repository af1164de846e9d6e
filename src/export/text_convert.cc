#include "export/text_convert.h"

#include <algorithm>
#include <cstring>

namespace marlvex::export_ {
namespace {

constexpr std::string_view kOriginPattern = " * Origin:";

bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Whether a line begins with " * Origin:" after a line end: after one or
// more line ends the next bytes of the text as read (dropped bytes count)
// must be the pattern. A byte that breaks a partial match is not examined
// again, so a line end that breaks one does not start a new match.
bool origin_line_found(util::Bytes text) {
  const std::uint8_t* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const void* line_end = std::memchr(data + i, kPcbLineEnd, n - i);
    if (line_end == nullptr) return false;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(line_end) - data) + 1;
    while (i < n && data[i] == kPcbLineEnd) ++i;  // further line ends keep waiting
    std::size_t matched = 0;
    while (i < n && matched < kOriginPattern.size() &&
           data[i] == static_cast<std::uint8_t>(kOriginPattern[matched])) {
      ++i;
      ++matched;
    }
    if (matched == kOriginPattern.size()) return true;
    ++i;  // the byte that broke the match
  }
  return false;
}

// The bytes that convert_text copies as they are: from 0x20 up, except the
// line end, and with strip below 0x80 only.
struct KeptBytes {
  bool kept[2][256];
  constexpr KeptBytes() : kept() {
    for (int strip = 0; strip < 2; ++strip)
      for (int c = 0; c < 256; ++c)
        kept[strip][c] = c >= 0x20 && c != kPcbLineEnd && (strip == 0 || c < 0x80);
  }
};
constexpr KeptBytes kKeptBytes;

// Whether any of the eight bytes of a word is not kept: one below 0x20, the
// line end, or (with strip) one from 0x80. The tests are exact: x - 0x20 in
// a byte borrows into its top bit only below 0x20 or from 0xA0 up, and the
// ~x mask keeps only the first; a byte equal to the line end is a zero in
// x ^ 0xE3..., found the same way.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
bool word_has_other(std::uint64_t x, bool strip) {
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighBits;
  const std::uint64_t e = x ^ (kOnes * kPcbLineEnd);
  const std::uint64_t line_end = (e - kOnes) & ~e & kHighBits;
  const std::uint64_t high = strip ? x & kHighBits : 0;
  return (below_space | line_end | high) != 0;
}

// The end of the run of kept bytes that starts at i.
std::size_t kept_run_end(const std::uint8_t* in, std::size_t i, std::size_t n, bool strip,
                         const bool* kept) {
  while (n - i >= sizeof(std::uint64_t)) {
    std::uint64_t x;
    std::memcpy(&x, in + i, sizeof x);
    if (word_has_other(x, strip)) break;
    i += sizeof x;
  }
  while (i < n && kept[in[i]]) ++i;
  return i;
}

}  // namespace

std::string convert_name(util::Bytes field, std::uint8_t next_byte, std::string_view sysop) {
  std::string name;
  bool word_start = true;
  std::size_t width = field.size() < kPcbNameWidth ? field.size() : kPcbNameWidth;
  for (std::size_t i = 0; i < width; ++i) {
    std::uint8_t c = field[i];
    std::uint8_t next = i + 1 < width ? field[i + 1] : next_byte;
    if (c == ' ' && next == ' ') break;
    if (c == ' ') {
      word_start = true;
    } else if (word_start) {
      word_start = false;
    } else if (is_upper(c)) {
      c = static_cast<std::uint8_t>(c - 'A' + 'a');
    }
    name.push_back(static_cast<char>(c));
  }
  if (name == "Sysop") return std::string(sysop);
  return name;
}

std::string convert_subject(util::Bytes field) {
  std::size_t width = field.size() < kPcbNameWidth ? field.size() : kPcbNameWidth;
  if (width == 0) return std::string();
  std::size_t last = 0;
  for (std::size_t i = width - 1; i >= 1; --i) {
    if (field[i] != ' ' && field[i] != 0) {
      last = i;
      break;
    }
  }
  return std::string(reinterpret_cast<const char*>(field.data()), last + 1);
}

ConvertedText convert_text(util::Bytes text, bool strip, std::span<std::uint8_t> out) {
  const bool* const kept = kKeptBytes.kept[strip ? 1 : 0];
  const std::uint8_t* const in = text.data();
  const std::size_t n = text.size();
  std::uint8_t* const dst = out.data();
  const std::size_t room = out.size();
  // Output length and the end of the significant text, as local counts.
  std::size_t length = 0;
  std::size_t significant_end = 0;
  bool last_is_line_end = false;
  auto put = [&](std::uint8_t c) {
    if (length < room) dst[length++] = c;
  };
  std::size_t i = 0;
  while (i < n) {
    // A run of bytes kept as they are goes out in one copy; its last byte
    // that is not a space ends the significant text.
    const std::size_t run_end = kept_run_end(in, i, n, strip, kept);
    if (run_end > i) {
      const std::size_t copied = std::min(run_end - i, room - length);
      // An empty buffer may have no address at all.
      if (copied > 0) std::memcpy(dst + length, in + i, copied);
      std::size_t last = run_end;
      while (last > i && in[last - 1] == ' ') --last;
      if (last > i) {
        significant_end = std::min(length + (last - i), room);
        last_is_line_end = false;
      }
      length += copied;
      i = run_end;
      if (i == n) break;
    }
    const std::uint8_t c = in[i++];
    if (c == kPcbLineEnd) {
      put('\r');
      put('\n');
      significant_end = length;
      last_is_line_end = true;
    } else if (c >= 0x20) {  // from 0x80, with strip
      put('*');
      significant_end = length;
      last_is_line_end = false;
    }
  }
  ConvertedText r;
  r.length = length;
  r.body_length = significant_end;
  if (last_is_line_end && r.body_length >= 2) r.body_length -= 2;
  r.origin_found = origin_line_found(text);
  return r;
}

}  // namespace marlvex::export_
