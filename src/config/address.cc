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

constexpr std::uint32_t kLargestField = 0xFFFF;

// The number of a field: digits only, at most 65535; an empty field is 0.
AddressStatus field_value(std::string_view text, std::size_t from, std::size_t to,
                          std::uint16_t& value) {
  std::uint32_t v = 0;
  for (char c : text.substr(from, to - from)) {
    if (!is_digit(c)) return AddressStatus::kIncorrect;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > kLargestField) return AddressStatus::kTooLarge;
  value = static_cast<std::uint16_t>(v);
  return AddressStatus::kOk;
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
  AddressStatus field = AddressStatus::kOk;
  if (at(end) == ':') {
    if ((field = field_value(text, start, end, r.address.zone)) != AddressStatus::kOk)
      return fail(field);
    pos = end + 1;
  }

  // Net: up to 5 characters, then "/".
  end = scan_field(text, pos, [](char c) { return c == '/'; });
  if (at(end) != '/') return fail(AddressStatus::kIncorrect);
  if ((field = field_value(text, pos, end, r.address.net)) != AddressStatus::kOk)
    return fail(field);
  pos = end + 1;

  // Node: up to 5 characters before a blank, "." or the end.
  end = scan_field(text, pos, [](char c) { return c == ' ' || c == '.'; });
  if ((field = field_value(text, pos, end, r.address.node)) != AddressStatus::kOk)
    return fail(field);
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
  if ((field = field_value(text, pos, end, r.address.point)) != AddressStatus::kOk)
    return fail(field);
  if (at(end) == ' ' && list_may_follow) r.list_start = end;
  return r;
}

}  // namespace marlvex::config
