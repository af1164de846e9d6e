/*
 * Matches a name from left to right against a pattern without backtracking: name_matches handles a
 * # itself and asks one_matches about each other pattern character.
 */
#include "util/name_pattern.h"

#include <cstddef>

namespace marlvex::util {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool one_matches(char c, char p, LetterCase letters) {
  switch (p) {
    case '%': return is_hex(c);
    case '@': return is_letter(c);
    case '?': return is_letter(c) || is_digit(c);
    default: return c == p || (letters == LetterCase::kEither && lower(c) == lower(p));
  }
}

}  // namespace

bool name_matches(std::string_view name, std::string_view pattern, LetterCase letters) {
  std::size_t at = 0;
  for (char p : pattern) {
    if (p == '#') {
      // A # takes the whole run of digits: PKT.#.tmp on PKT.12.tmp moves at from 4 to 6. An empty
      // run fails.
      const std::size_t start = at;
      while (at < name.size() && is_digit(name[at])) ++at;
      if (at == start) return false;
    } else {
      if (at == name.size() || !one_matches(name[at], p, letters)) return false;
      ++at;
    }
  }
  // Characters left over in name make it no match.
  return at == name.size();
}

}  // namespace marlvex::util
