// Turning the parts of a PCBoard message into FidoNet form: the names, the
// subject and the text with its line ends, and the watch for an origin line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace marlvex::export_ {

constexpr std::uint8_t kPcbLineEnd = 0xE3;
constexpr std::size_t kPcbNameWidth = 25;

// A 25-character name field: ends at a double space (for the last character
// the next byte is next_byte, the first byte after the field); the first
// character of each word is kept, other letters A-Z become lower case;
// "Sysop" becomes the sysop name. Shorter fields are read as they are.
std::string convert_name(util::Bytes field, std::uint8_t next_byte, std::string_view sysop);

// A 25-character subject field: up to its last character that is neither a
// space nor NUL among positions 1 to 24; the first character alone when
// those are all blank.
std::string convert_subject(util::Bytes field);

struct ConvertedText {
  std::size_t length = 0;       // bytes written to the output
  std::size_t body_length = 0;  // the body: up to the last significant byte,
                                // without a final line end
  bool origin_found = false;    // a line begins with " * Origin:"
};

// The output size that convert_text needs for an input of n bytes.
constexpr std::size_t converted_size(std::size_t n) { return 2 * n + 5; }

// Converts the text into out (at least converted_size(text.size()) bytes):
// 0xE3 becomes CR LF, bytes below 0x20 are dropped, bytes from 0x80 become
// "*" with strip, everything else is kept. Watches for an origin line.
ConvertedText convert_text(util::Bytes text, bool strip, std::span<std::uint8_t> out);

}  // namespace marlvex::export_
