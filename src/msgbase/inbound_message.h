// The one message being imported, as the packet reader (or the netmail-folder
// reader) fills it and the base writers take it. A plain record: the import
// adds the fields that only the tosser uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marlvex::msgbase {

// Bit 0 of the packed message's attribute word.
constexpr std::uint16_t kAttributePrivate = 0x0001;

// Offsets in InboundMessage::header, the packed message's first 14 bytes.
constexpr std::size_t kHeaderTypeOffset = 0;
constexpr std::size_t kHeaderOrigNodeOffset = 2;
constexpr std::size_t kHeaderDestNodeOffset = 4;
constexpr std::size_t kHeaderOrigNetOffset = 6;
constexpr std::size_t kHeaderDestNetOffset = 8;
constexpr std::size_t kHeaderAttributeOffset = 10;
constexpr std::size_t kHeaderCostOffset = 12;

// The message text holds at most this many bytes.
constexpr std::size_t kMessageTextLimit = 65535;

struct InboundMessage {
  std::uint16_t attribute = 0;  // attribute word of the packed header
  std::string date;             // FidoNet date text: "07 Mar 94  09:05:11"
  std::string to;               // in upper case, as the base keeps it
  std::string from;
  std::string subject;
  // The names as the packet held them, for the copies that go on to other
  // systems: a transit system does not rewrite others' messages.
  std::string to_as_sent;
  std::string from_as_sent;
  // The text as read (it ends at its first NUL or at the end of the vector);
  // after convert_text_to_base, the base text with 0xE3 line ends.
  std::vector<std::uint8_t> text;
  // Netmail: from the INTL and FMPT kludges; the reader presets the main
  // address's zone and point 0.
  std::uint16_t origin_zone = 0;
  std::uint16_t origin_point = 0;

  // Filled by the packet tosser.
  // The first 14 bytes of the packed message as read: message type, origin
  // node, destination node, origin net, destination net, attribute, cost.
  std::array<std::uint8_t, 14> header{};
  std::string area_tag;  // the text after "AREA:"; "MATRIX" for netmail
  bool netmail = false;  // the message had no AREA line
  // TOSS only: every leading kludge line as ^A, the line and a CR.
  std::string kludges;
  // The character set that a leading CHRS (or CHARSET) kludge of echomail
  // names, "CP437" for "CHRS: CP437 2"; empty when there is none. Kludges
  // that stay in the text are looked at by the text conversion itself.
  std::string charset;
  // Positions in text of the first SEEN-BY and PATH contents (after the ":"),
  // npos when there is none.
  std::size_t seen_by = std::string::npos;
  std::size_t path = std::string::npos;
  std::uint32_t dupe_key = 0;  // the running CRC of the duplicate check
  bool duplicate = false;      // the duplicate check found the key
};

}  // namespace marlvex::msgbase
