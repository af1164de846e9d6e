// The FidoNet messages the peers leave for the tests to read: stored
// messages (*.MSG, the 190-byte header and the text) and type-2 packets,
// with the lines and control lines of their texts. Readers check the size
// before every field and return nothing for a short or damaged file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlvex::interop {

// Attribute bits of stored and packed messages.
constexpr std::uint16_t kAttrPrivate = 0x0001;
constexpr std::uint16_t kAttrCrash = 0x0002;
constexpr std::uint16_t kAttrSent = 0x0008;
constexpr std::uint16_t kAttrFileAttached = 0x0010;
constexpr std::uint16_t kAttrKillSent = 0x0080;
constexpr std::uint16_t kAttrLocal = 0x0100;
constexpr std::uint16_t kAttrHold = 0x0200;

constexpr std::size_t kStoredHeaderSize = 190;

struct StoredMsg {
  std::string file;  // the file name, when read from a folder
  std::string from;
  std::string to;
  std::string subject;
  std::string date;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t dest_zone = 0;
  std::uint16_t orig_zone = 0;
  std::uint16_t dest_point = 0;
  std::uint16_t orig_point = 0;
  std::uint16_t attribute = 0;
  std::string text;  // up to the first NUL or the end of the file
};

std::optional<StoredMsg> decode_stored_msg(const std::string& bytes);
std::string encode_stored_msg(const StoredMsg& m);

// Every *.msg file of a folder (any letter case), in the order of their
// numbers; unreadable ones are skipped.
std::vector<StoredMsg> read_msg_folder(const std::string& dir);

struct PackedMsg {
  std::uint16_t orig_node = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t attribute = 0;
  std::string date;
  std::string to;
  std::string from;
  std::string subject;
  std::string text;
};

struct Packet {
  std::uint16_t orig_zone = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t dest_zone = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t dest_node = 0;
  std::string password;
  // The capability word and its byte-swapped copy: 0x0001 and 0x0100 in a
  // type 2+ packet, zero in a plain type 2 packet.
  std::uint16_t capability = 0;
  std::uint16_t capability_copy = 0;
  std::vector<PackedMsg> messages;
};

// A type-2 packet; nothing, with the reason in *error, when it is damaged.
std::optional<Packet> decode_packet(const std::string& bytes, std::string* error = nullptr);

// The lines of a message text: split at CR, line feeds dropped.
std::vector<std::string> text_lines(const std::string& text);
// The value of the first control line 0x01 NAME (": " or " " after the
// name), or nothing.
std::optional<std::string> kludge(const std::string& text, const std::string& name);
// The value after "AREA:" on the first line, or nothing for netmail.
std::optional<std::string> area_tag(const std::string& text);

}  // namespace marlvex::interop
