/*
 * Cuts single values out of the text that follows a keyword and converts them to text, numbers or
 * lists of area numbers. The readers work on views: they skip leading blanks, measure a field up
 * to a width limit, then check what stands behind it. Both area list readers share one walker and
 * differ only in what they do with the numbers it hands them.
 */
#include "config/fields.h"

#include "host/path.h"

namespace marlvex::config {

namespace {

bool ends_field(std::string_view text, std::size_t i) { return i >= text.size() || text[i] == ' '; }

// The number of characters at the start of text, at most max, before the
// first character for which stop() holds.
template <class Stop>
std::size_t field_length(std::string_view text, std::size_t max, Stop stop) {
  std::size_t n = 0;
  while (n < max && n < text.size() && !stop(text[n])) ++n;
  return n;
}

}  // namespace

std::string_view skip_blanks_and_tabs(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank_or_tab(text[i])) ++i;
  return text.substr(i);
}

void to_upper(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string upper(std::string_view text) {
  std::string s(text);
  to_upper(s);
  return s;
}

std::uint16_t decimal_value(std::string_view field) {
  std::uint16_t v = 0;
  for (char c : field) {
    if (!is_digit(c)) break;
    // The cast wraps at each digit, so 70000 ends as 4464.
    v = static_cast<std::uint16_t>(v * 10u + static_cast<unsigned>(c - '0'));
  }
  return v;
}

std::string read_text(std::string_view value, std::size_t n) {
  return std::string(skip_blanks_and_tabs(value).substr(0, n));
}

std::string read_directory(std::string_view value) {
  std::string dir = read_text(value, 64);
  if (!host::is_posix_form(dir)) return dir + '\\';
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

std::optional<std::uint16_t> read_number(std::string_view value) {
  value = skip_blanks_and_tabs(value);
  std::size_t n = field_length(value, 4, [](char c) { return c == ' '; });
  // The width limit stops the scan after 4 characters, so 10000 leaves a fifth one here and is
  // refused, while 9999 passes.
  if (!ends_field(value, n)) return std::nullopt;
  return decimal_value(value.substr(0, n));
}

std::optional<std::uint8_t> read_digit(std::string_view value, std::string_view* rest) {
  value = skip_blanks_and_tabs(value);
  std::size_t n = value.empty() ? 0 : 1;
  if (!ends_field(value, n)) return std::nullopt;
  // The rest starts at the blank behind the digit, so the next reader has to skip it.
  if (rest != nullptr) *rest = value.substr(n);
  return n == 1 && is_digit(value[0]) ? static_cast<std::uint8_t>(value[0] - '0') : 0;
}

std::string read_word(std::string_view value) {
  value = skip_blanks_and_tabs(value);
  return upper(value.substr(0, value.find(' ')));
}

namespace {

// Hands every number of an area list to take(), ranges expanded, until the
// list ends (true), take() wants no more (true), or the list is malformed
// (false).
template <class Take>
bool walk_area_list(std::string_view list, Take take) {
  // For "1,3-5" the walk takes 1, then 3; the next round starts at the '-' and adds 4 and 5,
  // because 3 itself was already taken.
  auto separator = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  auto not_digit = [](char c) { return !is_digit(c); };
  std::optional<std::uint16_t> last;
  std::size_t i = 0;
  for (;;) {
    while (i < list.size() && separator(list[i])) ++i;
    if (i == list.size()) return true;
    bool range = list[i] == '-';
    if (range) {
      // A '-' needs a number before it to start from.
      if (!last) return false;
      ++i;
    }
    std::size_t n = field_length(list.substr(i), 5, not_digit);
    std::uint16_t number = decimal_value(list.substr(i, n));
    i += n;
    // A '-' may directly follow a plain number but not the end of a range, so "3-5-7" is
    // malformed. A sixth digit also stops here.
    if (i < list.size() && list[i] != ' ' && list[i] != ',' && (range || list[i] != '-'))
      return false;
    if (range) {
      // The counter is wider than 16 bits so that a range up to 65535 can end. A range that runs
      // downwards, such as 5-3, adds nothing.
      for (unsigned v = *last + 1u; v <= number; ++v)
        if (!take(static_cast<std::uint16_t>(v))) return true;
    } else if (!take(number)) {
      return true;
    }
    last = number;
  }
}

}  // namespace

bool read_area_list(std::string_view list, std::size_t cap, std::vector<std::uint16_t>& out) {
  // The walker hands over a number before it learns that no more are wanted, so a list that is
  // already full must be caught here.
  if (out.size() >= cap) return true;
  return walk_area_list(list, [&](std::uint16_t n) {
    out.push_back(n);
    return out.size() < cap;
  });
}

bool read_area_numbers(std::string_view list, std::vector<std::uint16_t>& out) {
  // One flag for each 16-bit value: no number can index past the end, and repeats are found
  // without searching out.
  std::vector<bool> seen(65536, false);
  return walk_area_list(list, [&](std::uint16_t n) {
    if (!seen[n]) {
      seen[n] = true;
      out.push_back(n);
    }
    return true;
  });
}

}  // namespace marlvex::config
