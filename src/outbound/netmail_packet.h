// The netmail packet of one address and flavour in the outbound
// (NNNNnnnn.?ut): a whole type-2 packet, its header addressed to that
// address as the next hop, that the mailer sends as it is and deletes once
// the other side has it.
//
// append_netmail() adds already-encoded packed messages to it:
// - it works only while the caller holds the address's busy flag, so binkd
//   neither sends nor deletes the packet meanwhile;
// - a missing packet is made from the given 58-byte header; an existing one is
//   first checked to be sound (a type-2 header and packed messages that end
//   with the two zero bytes at the very end of the file). One that is not is
//   left exactly as it is and reported;
// - the new packet (the old one without its terminator, the new messages, the
//   terminator) is written under the name "<packet>.tmp" beside it, put on
//   disk, and renamed over the packet. So the packet under its own name is at
//   every moment either the old one or the new one, whole: a failed write or
//   a kill at any point leaves the old packet (and at most a stale .tmp,
//   which binkd does not send and the next append overwrites), never a packet
//   without its terminator that binkd would send as it stands;
// - the messages are in the packet once it returns kWritten, and not at all
//   when it returns anything else. A kill after the rename but before the
//   caller has recorded that fact sends them again on the next run (twice,
//   never lost): the caller moves its pointers right after kWritten. A
//   caller that records it in the same step as the rename stages the packet
//   (stage_netmail) and has the rename done by its commit.
// Each append copies the packet, so callers hand over all the messages of a
// run for one packet at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "outbound/bso_path.h"
#include "outbound/busy_flag.h"
#include "outbound/packets.h"
#include "util/bytes.h"

namespace marlvex::outbound {

constexpr std::size_t kPacketTypeOffset = 18;
constexpr std::uint16_t kPacketType = 2;
constexpr std::uint16_t kPackedMessageType = 2;

// The offset of the terminator of a sound packet (header, packed messages,
// two zero bytes ending the file), or nullopt. Each packed message must have
// its 14-byte fixed part, a date of at most 20 bytes and names of at most 36
// and a subject of at most 72 bytes (each with its NUL), and a NUL-ended text.
std::optional<std::size_t> packet_terminator(util::Bytes packet);

// True when the bytes are whole packed messages, one after another, with
// nothing after the last one (no terminator).
bool packed_messages_sound(util::Bytes messages);

enum class AppendStatus : std::uint8_t {
  kWritten,      // the packet now holds the messages
  kNoMessages,   // nothing given: no packet is made or changed
  kNotHeld,      // the busy flag is not held
  kBadHeader,    // the given header is not a 58-byte type-2 header
  kBadMessages,  // the given bytes are not whole packed messages
  kDamaged,      // the packet on disk is not sound; it was left as it is
  kIoError,      // reading or writing failed; error holds errno
};

struct AppendResult {
  AppendStatus status = AppendStatus::kWritten;
  int error = 0;          // errno for kIoError
  std::string path;       // host path of the packet
  std::string temporary;  // stage_netmail: the new packet, not yet renamed
};

AppendResult append_netmail(const BusyFlag& flag, Flavour flavour, util::Bytes header,
                            util::Bytes messages);

// The first half of append_netmail, for work that renames the packet as one
// of the steps of its commit: the new packet is written under its temporary
// name and put on disk, and left there (temporary); the packet under its own
// name is not changed. kWritten then means staged. The busy flag must stay
// held until the rename is done.
AppendResult stage_netmail(const BusyFlag& flag, Flavour flavour, util::Bytes header,
                           util::Bytes messages);

// The host path of the address's netmail packet of the flavour (an existing
// one in another letter case is taken), and the temporary name that a new
// packet is written under beside it.
std::string netmail_packet_path(const BusyFlag& flag, Flavour flavour);
std::string netmail_staging_path(const std::string& packet_path);

}  // namespace marlvex::outbound
