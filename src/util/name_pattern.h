// Matching a file name against a small pattern, for the names of the
// program's own temporary files (MARLVEX.CNF.1234.tmp, 0a1b2c3d.PKT.tmp).
#pragma once

#include <string_view>

namespace marlvex::util {

enum class LetterCase { kExact, kEither };

// True when all of name matches pattern. In a pattern:
//   #  one or more decimal digits (all the digits standing there: the
//      character after a # in a pattern is never a digit)
//   %  one hexadecimal digit
//   @  one ASCII letter
//   ?  one ASCII letter or decimal digit
// Every other character stands for itself; with LetterCase::kEither an
// ASCII letter also matches its other case.
bool name_matches(std::string_view name, std::string_view pattern, LetterCase letters);

}  // namespace marlvex::util
