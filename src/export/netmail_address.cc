#include "export/netmail_address.h"

#include <string>
#include <string_view>

namespace marlvex::export_ {
namespace {

constexpr std::size_t kAddressSearch = 20;  // the "(" among the first 20 characters
constexpr std::size_t kOptionSearch = 10;   // the options' "(" within 10 after the ")"
constexpr std::size_t kPartWidth = 5;

constexpr unsigned long kLargestPart = 0xFFFF;

// Reads one address part starting at pos, up to one of the delimiters. On
// success pos is at the delimiter and the delimiter is returned; 0 when the
// part grows to 6 characters, holds anything but digits ("28x" names no
// net), is above 65535, or the text ends first. An empty part is 0.
char read_part(util::Bytes text, std::size_t& pos, std::string_view delimiters,
               std::uint16_t& value) {
  unsigned long number = 0;
  for (std::size_t n = 0; n <= kPartWidth; ++n) {
    if (pos + n >= text.size()) return 0;
    char c = static_cast<char>(text[pos + n]);
    if (delimiters.find(c) != std::string_view::npos) {
      if (number > kLargestPart) return 0;
      value = static_cast<std::uint16_t>(number);
      pos += n;
      return c;
    }
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return 0;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Applies an option word; false when it is not one of the four.
bool apply_option(std::string_view word, NetmailAddress& out) {
  if (same_word(word, "HOLD")) {
    out.attribute_high |= 0x02;
  } else if (same_word(word, "CRASH")) {
    out.attribute_low |= 0x02;
  } else if (same_word(word, "IMM")) {
    out.attribute_high |= 0x04;
  } else if (same_word(word, "INTL")) {
    out.route_via_zone_gate = true;
  } else {
    return false;
  }
  return true;
}

// Reads the option words after the "(" at open. Returns the position after
// the group's closing character when every word was known, else 0.
std::size_t read_options(util::Bytes text, std::size_t open, NetmailAddress& out) {
  std::string word;
  for (std::size_t pos = open + 1; pos < text.size(); ++pos) {
    char c = static_cast<char>(text[pos]);
    if (c == ',' || c == ')' || c == ':') {
      if (!apply_option(word, out)) return 0;
      if (c != ',') return pos + 1;
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return 0;  // the text ended inside the group
}

}  // namespace

NetmailParse parse_netmail_address(util::Bytes text, std::uint16_t main_zone, NetmailAddress& out) {
  out = NetmailAddress{};
  std::size_t open = 0;
  while (open < text.size() && open < kAddressSearch && text[open] != '(') ++open;
  if (open >= text.size() || open >= kAddressSearch) return NetmailParse::kNoAddress;

  std::size_t pos = open + 1;
  std::uint16_t first = 0;
  char d = read_part(text, pos, "/:", first);
  if (d == 0) return NetmailParse::kInvalidAddress;
  if (d == ':') {
    out.zone = first;
    ++pos;
    if (read_part(text, pos, "/", out.net) == 0) return NetmailParse::kInvalidAddress;
  } else {
    out.zone = main_zone;
    out.net = first;
  }
  ++pos;  // the "/"
  d = read_part(text, pos, ").", out.node);
  if (d == 0) return NetmailParse::kInvalidAddress;
  if (d == '.') {
    ++pos;
    if (read_part(text, pos, ")", out.point) == 0) return NetmailParse::kInvalidAddress;
  }
  std::size_t close = pos;
  out.body_start = close + 1;

  for (std::size_t i = close + 1; i < text.size() && i <= close + kOptionSearch; ++i) {
    if (text[i] != '(') continue;
    if (std::size_t end = read_options(text, i, out); end != 0) out.body_start = end;
    break;
  }
  return NetmailParse::kOk;
}

}  // namespace marlvex::export_
