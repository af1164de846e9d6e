// Reading a type-2 packet: the packet header and, message by message, the
// packed messages into InboundMessage. The reader never reads past the end of
// a message: a field longer than its limit is cut and the rest of it skipped
// up to its NUL, and every message must be followed by the next message
// (type 2), the terminator (two zero bytes) or the end of the file; anything
// else is a lost synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "export/packets.h"
#include "import/dupe_key.h"
#include "import/packet_stream.h"
#include "msgbase/inbound_message.h"

namespace marlvex::import {

enum class TossMode { kImport, kToss };

// Field limits of a packed message, in characters without the NUL.
constexpr std::size_t kDateLimit = 20;
constexpr std::size_t kNameLimit = 36;
constexpr std::size_t kSubjectLimit = 72;
constexpr std::size_t kAreaTagLimit = 20;
constexpr std::size_t kPackedFixedPart = 14;
// The kludge block kept for forwarding; kludge lines that do not fit whole
// are not forwarded.
constexpr std::size_t kKludgeBlockLimit = 16384;
// Text bytes kept: one more than a base text can hold, so that the text
// conversion sees and reports a text that is too long.
constexpr std::size_t kTextKeep = msgbase::kMessageTextLimit + 1;

enum class FieldEnd { kNul, kCut, kEndOfFile };

// Reads a NUL-terminated field of at most `limit` characters into out and
// adds them (without the NUL) to the key. A longer field is cut at the limit
// and the rest of it is skipped up to and including its NUL. Returns the
// number of characters stored; *end (when given) tells how the field ended.
std::size_t read_packet_field(PacketStream& in, std::size_t limit, std::string& out, DupeKey& key,
                              FieldEnd* end = nullptr);

// The 58-byte packet header; nullopt when the stream ends before it.
std::optional<export_::PacketHeader> read_packet_header(PacketStream& in);

enum class MessageRead {
  kMessage,    // a message was read
  kEnd,        // the terminator
  kEndOfFile,  // the file ends where a message or the terminator should be
  kOutOfSync,  // a message type other than 2
  kTruncated,  // the file ends inside a message (its header, a field or its text)
};

// Reads the next packed message. The fields are read as received into the
// key; to and from are then raised to upper case (to_as_sent and
// from_as_sent keep them as read). An "AREA:" line with a
// tag makes it echomail; without one it is netmail with the tag "MATRIX" and
// the origin zone and point of the main address (point 0). The leading kludge
// lines of echomail are taken off the text; those that begin with "M" go into
// the key and, under TOSS, every one into the kludge block. The text is read
// up to its NUL (at most kTextKeep bytes kept; the rest of a longer text is
// skipped).
MessageRead read_packed_message(PacketStream& in, msgbase::InboundMessage& msg, TossMode mode,
                                std::uint16_t main_zone, DupeKey& key);

}  // namespace marlvex::import
