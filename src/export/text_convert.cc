#include "export/text_convert.h"

namespace marlvex::export_ {
namespace {

constexpr std::string_view kOriginPattern = " * Origin:";

bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Follows the text for a line that begins with " * Origin:" after a line end.
// A byte that breaks a partial match is not examined again, so a line end that
// breaks one does not start a new match.
class OriginWatcher {
 public:
  void feed(std::uint8_t c) {
    if (found_) return;
    if (matched_ < 0) {
      if (c == kPcbLineEnd) matched_ = 0;
      return;
    }
    if (matched_ == 0 && c == kPcbLineEnd) return;  // further line ends keep waiting
    if (c != static_cast<std::uint8_t>(kOriginPattern[matched_])) {
      matched_ = -1;
      return;
    }
    if (++matched_ == static_cast<int>(kOriginPattern.size())) found_ = true;
  }
  bool found() const { return found_; }

 private:
  int matched_ = -1;  // -1: waiting for a line end; n: n characters matched after one
  bool found_ = false;
};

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
  ConvertedText r;
  OriginWatcher watcher;
  bool last_is_line_end = false;
  std::size_t significant_end = 0;
  auto put = [&](std::uint8_t c) {
    if (r.length < out.size()) out[r.length++] = c;
  };
  for (std::uint8_t c : text) {
    watcher.feed(c);
    if (c == kPcbLineEnd) {
      put('\r');
      put('\n');
      significant_end = r.length;
      last_is_line_end = true;
    } else if (c == ' ') {
      put(' ');
    } else if (c >= 0x20) {
      put(c >= 0x80 && strip ? '*' : c);
      significant_end = r.length;
      last_is_line_end = false;
    }
  }
  r.body_length = significant_end;
  if (last_is_line_end && r.body_length >= 2) r.body_length -= 2;
  r.origin_found = watcher.found();
  return r;
}

}  // namespace marlvex::export_
