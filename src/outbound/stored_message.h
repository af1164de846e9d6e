// The stored message (*.MSG): a fixed 190-byte header, every number an
// unsigned 16-bit little-endian word, followed by the text (kludge lines, the
// body and, from most writers, a tear line and one NUL).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace marlvex::outbound {

constexpr std::size_t kStoredHeaderSize = 190;

// Offsets and widths of the header fields.
constexpr std::size_t kStoredFromOffset = 0;
constexpr std::size_t kStoredNameWidth = 36;
constexpr std::size_t kStoredToOffset = 36;
constexpr std::size_t kStoredSubjectOffset = 72;
constexpr std::size_t kStoredSubjectWidth = 72;
constexpr std::size_t kStoredDateOffset = 144;
constexpr std::size_t kStoredDateWidth = 20;
constexpr std::size_t kStoredTimesReadOffset = 164;
constexpr std::size_t kStoredDestNodeOffset = 166;
constexpr std::size_t kStoredOrigNodeOffset = 168;
constexpr std::size_t kStoredCostOffset = 170;
constexpr std::size_t kStoredOrigNetOffset = 172;
constexpr std::size_t kStoredDestNetOffset = 174;
constexpr std::size_t kStoredDestZoneOffset = 176;
constexpr std::size_t kStoredOrigZoneOffset = 178;
constexpr std::size_t kStoredDestPointOffset = 180;
constexpr std::size_t kStoredOrigPointOffset = 182;
constexpr std::size_t kStoredReplyToOffset = 184;
constexpr std::size_t kStoredAttributeOffset = 186;
constexpr std::size_t kStoredNextReplyOffset = 188;

// Attribute bits.
constexpr std::uint16_t kAttrPrivate = 0x0001;
constexpr std::uint16_t kAttrCrash = 0x0002;
constexpr std::uint16_t kAttrFileAttached = 0x0010;
constexpr std::uint16_t kAttrKillSent = 0x0080;
constexpr std::uint16_t kAttrLocal = 0x0100;
constexpr std::uint16_t kAttrHoldForPickup = 0x0200;

struct StoredMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string date;  // the 19-character FidoNet date text
  std::uint16_t times_read = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t cost = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t dest_zone = 0;
  std::uint16_t orig_zone = 0;
  std::uint16_t dest_point = 0;
  std::uint16_t orig_point = 0;
  std::uint16_t reply_to = 0;
  std::uint16_t attribute = 0;
  std::uint16_t next_reply = 0;
};

// Text fields are cut so that each keeps at least one NUL within its width;
// the rest of a field is NUL bytes.
std::array<std::uint8_t, kStoredHeaderSize> encode_stored_header(const StoredMessage& m);

// The header at the start of a file's bytes; nullopt when there are fewer
// than 190 bytes. Text fields are read up to their first NUL or their width.
std::optional<StoredMessage> decode_stored_header(std::span<const std::uint8_t> bytes);

// The text of a stored message: from offset 190 up to the first NUL, or to
// the end of the file when there is none. Empty for a file without text.
std::string stored_message_text(std::span<const std::uint8_t> bytes);

}  // namespace marlvex::outbound
