// The field readers of MARLVEX.CFG lines: the small scanners that the line
// handlers combine. Each takes the text that follows what was read before
// and never reads past its end; "blank" is the space character only, the
// places that also skip tabs say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::config {

inline bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text without its leading blanks and tabs.
std::string_view skip_blanks_and_tabs(std::string_view text);

// Letters a to z in upper case; every other byte unchanged.
void to_upper(std::string& text);
std::string upper(std::string_view text);

// The decimal value of the leading digits of a field (0 when it starts with
// anything else), kept as a 16-bit word: larger values wrap (99999 -> 34463).
std::uint16_t decimal_value(std::string_view field);

// Text of at most n characters: the value after its leading blanks and tabs,
// blanks included, cut after n characters.
std::string read_text(std::string_view value, std::size_t n);

// Directory: a text of at most 64 characters followed by the separator of
// its form, so that a file name can follow it directly. A DOS-form text always
// gets one backslash (also when it ends with one); a POSIX-form text ends with
// one '/', added when it has none. A value of exactly 64 characters keeps all
// of them, so the result may hold 65.
std::string read_directory(std::string_view value);

// Number: at most 4 characters ending at a blank or the end; their leading
// digits' value. None when a 5th character comes before a blank or the end.
std::optional<std::uint16_t> read_number(std::string_view value);

// Single digit: one character followed by a blank or the end, its value (0
// for a non-digit or no character). None for two or more characters.
// `rest` receives the text after the character that was read.
std::optional<std::uint8_t> read_digit(std::string_view value, std::string_view* rest = nullptr);

// Enumeration word: the value after its leading blanks and tabs, up to the
// first blank, in upper case.
std::string read_word(std::string_view value);

// The area list of a NODE line: numbers separated by blanks, commas and
// tabs, "a-b" adding the numbers after a up to b. Appends to `out` until it
// holds `cap` numbers; the rest of the text is then ignored. False for a
// malformed list (`out` then holds what was read before the fault).
bool read_area_list(std::string_view list, std::size_t cap, std::vector<std::uint16_t>& out);

// Every number of an area list once, in the order it first appears, ranges
// expanded as read_area_list does them, with no cap: what the list says,
// whatever the tables can hold. False for a malformed list.
bool read_area_numbers(std::string_view list, std::vector<std::uint16_t>& out);

}  // namespace marlvex::config
