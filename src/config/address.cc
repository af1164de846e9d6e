#include "config/address.h"

#include "config/fields.h"

namespace marlvex::config {

namespace {

constexpr std::size_t kFieldWidth = 5;

// Scans one number field of at most 5 characters from pos, stopping before a
// character for which stop() holds. Returns the end position of the field.
template <class Stop>
std::size_t scan_field(std::string_view text, std::size_t pos, Stop stop) {
  std::size_t end = pos;
  while (end - pos < kFieldWidth && end < text.size() && !stop(text[end])) ++end;
  return end;
}

std::uint16_t field_value(std::string_view text, std::size_t from, std::size_t to) {
  return decimal_value(text.substr(from, to - from));
}

}  // namespace

AddressParse parse_address(std::string_view text, bool list_may_follow) {
  AddressParse r;
  auto fail = [&r](AddressStatus s) {
    r.status = s;
    r.list_start = std::string_view::npos;
    return r;
  };
  std::size_t start = 0;
  while (start < text.size() && is_blank_or_tab(text[start])) ++start;
  if (start == text.size()) return fail(AddressStatus::kNoData);
  auto at = [&text](std::size_t i) { return i < text.size() ? text[i] : '\0'; };

  // Zone: up to 5 characters before ":" or "/"; without ":" there is no zone.
  std::size_t end = scan_field(text, start, [](char c) { return c == ':' || c == '/'; });
  if (end == text.size()) return fail(AddressStatus::kIncorrect);
  if (at(end) != ':' && at(end) != '/') return fail(AddressStatus::kIncorrect);
  std::size_t pos = start;
  if (at(end) == ':') {
    r.address.zone = field_value(text, start, end);
    pos = end + 1;
  }

  // Net: up to 5 characters, then "/".
  end = scan_field(text, pos, [](char c) { return c == '/'; });
  if (at(end) != '/') return fail(AddressStatus::kIncorrect);
  r.address.net = field_value(text, pos, end);
  pos = end + 1;

  // Node: up to 5 characters before a blank, "." or the end.
  end = scan_field(text, pos, [](char c) { return c == ' ' || c == '.'; });
  r.address.node = field_value(text, pos, end);
  if (end == text.size()) return r;
  if (at(end) == ' ' && list_may_follow) {
    r.list_start = end;
    return r;
  }
  if (at(end) != '.') return fail(AddressStatus::kIncorrect);
  pos = end + 1;

  // Point: up to 5 characters before a blank or the end.
  end = scan_field(text, pos, [](char c) { return c == ' '; });
  if (end < text.size() && at(end) != ' ') return fail(AddressStatus::kIncorrect);
  r.address.point = field_value(text, pos, end);
  if (at(end) == ' ' && list_may_follow) r.list_start = end;
  return r;
}

}  // namespace marlvex::config
