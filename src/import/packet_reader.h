// Reading a type-2 packet: the packet header and, message by message, the
// packed messages into InboundMessage.
//
// Where a message ends. A packed message carries no length: its four header
// fields and its text each end with a NUL, and the next message begins with
// the type word 02 00. Writers slip in three ways, mended here so that the
// bytes of one message are never taken for those of another:
//
// - The text stored is what comes before its first NUL. The message ends
//   there when the next message (02 00), the terminator (00 00) or the end of
//   the file follows that NUL. Otherwise the reader goes on until one of them
//   follows a NUL: NULs and 0x1A on the way are padding, and one stretch of
//   other bytes up to a NUL (the rest of a text that holds a NUL) is passed
//   over and counted, for a report. So one NUL of padding between two
//   messages, 0x1A padding at the end of a packet without its terminator and
//   a NUL inside a text cost no message, and a 0x02 after a NUL inside a
//   text starts no message unless a 00 follows it. A second stretch is no
//   text: a damaged message always holds several NULs (the high bytes of its
//   numbers, the ends of its fields), so the synchronisation is lost there
//   rather than a damaged message being passed over or read from the middle.
//   Zeros after a text are the terminator unless a message (02 00) comes
//   right after them: such a message was appended to a packet that had been
//   ended, and is read.
// - A message without a text: when the next message (02 00) follows right
//   after the fields, the AREA line or the kludge lines, the message has an
//   empty text and the next one is read from there.
// - A field without its NUL at its limit. The bytes up to the next NUL are
//   skipped as the rest of an over-long field only when they read as header
//   fields do: that NUL comes within kFieldReach bytes with no line end,
//   kludge mark, message start or padding before it (a header field never
//   holds them; a text does), the fields still to come end the same way
//   after it, and a text follows them. Otherwise the field is cut at its
//   limit and the next field (or the text) is read from there, so a date, a
//   name or a subject that merely lacks its NUL leaves what follows in place.
//   A NUL right at the limit is the field's own, unless the rest of the
//   header only reads on when that NUL ends an empty next field (a name that
//   fills its limit without its NUL, then an empty subject).
//
// A message whose type byte is not 2 where a message must begin (after the
// packet header, or after a message that ended at its fields) is a lost
// synchronisation. The end of the file inside a message header, a field, or
// a text before its first NUL (or where the text should begin) is a
// truncated packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "outbound/packets.h"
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

// How far past its limit an over-long header field may run to its NUL and
// still be skipped as one field.
constexpr std::size_t kFieldReach = 72;

enum class FieldEnd {
  kNul,         // at its NUL, which is taken
  kNulAtLimit,  // at its limit, a NUL next (not taken)
  kCut,         // at its limit, another byte next (not taken)
  kEndOfFile,
};

// Reads a NUL-terminated field of at most `limit` characters into out and
// adds them (without the NUL) to the key. A field that reaches its limit ends
// there and the bytes after it stay unread: the caller decides whether a NUL
// there is the field's and whether other bytes are the rest of the field.
// Returns the number of characters stored; *end (when given) tells how the
// field ended.
std::size_t read_packet_field(PacketStream& in, std::size_t limit, std::string& out, DupeKey& key,
                              FieldEnd* end = nullptr);

// The 58-byte packet header; nullopt when the stream ends before it.
std::optional<outbound::PacketHeader> read_packet_header(PacketStream& in);

enum class MessageRead {
  kMessage,    // a message was read
  kEnd,        // the terminator
  kEndOfFile,  // the file ends where a message or the terminator should be
  kOutOfSync,  // a message type other than 2
  kTruncated,  // the file ends inside a message (its header, a field or its text)
};

// What a message read left behind, for the tosser to report.
struct MessageFaults {
  const char* cut_field = nullptr;  // the first field cut at its limit: "date", "subject", ...
  std::size_t cut_limit = 0;        // that field's limit
  std::size_t passed_over = 0;      // bytes after the text that belong to no message
  // The bytes after this message are no message: the synchronisation is lost
  // after it (the stream stands where they begin).
  bool sync_lost = false;
};

// Reads the next packed message. The fields are read as received into the
// key; to and from are then raised to upper case (to_as_sent and
// from_as_sent keep them as read). An "AREA:" line with a
// tag makes it echomail; without one it is netmail with the tag "MATRIX" and
// the origin zone and point of the main address (point 0). The leading kludge
// lines of echomail are taken off the text; those that begin with "M" go into
// the key and, under TOSS, every one into the kludge block. The text is kept
// up to its first NUL (at most kTextKeep bytes; the rest of a longer text is
// skipped) and the stream is left where the next message or the terminator
// begins (see the top of this file). *faults (when given) tells what was
// mended.
MessageRead read_packed_message(PacketStream& in, msgbase::InboundMessage& msg, TossMode mode,
                                std::uint16_t main_zone, DupeKey& key,
                                MessageFaults* faults = nullptr);

}  // namespace marlvex::import
