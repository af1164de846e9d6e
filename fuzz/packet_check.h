// What the program wrote for the mailer and other tossers must be readable
// whatever the input was: a finished packet is a header, whole packed
// messages (type 2, every string ended within its width, a text ended by its
// NUL) and the terminator at the very end; a stored message has its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "outbound/packets.h"
#include "fuzz_check.h"
#include "outbound/stored_message.h"
#include "util/bytes.h"

namespace marlvex::fuzz {

// Returns the number of messages in the packet.
inline std::size_t check_packet(std::span<const std::uint8_t> b) {
  FUZZ_CHECK(b.size() >= outbound::kPacketHeaderSize + 2);
  const outbound::PacketHeader h =
      outbound::decode_packet_header(std::span<const std::uint8_t, outbound::kPacketHeaderSize>(
          b.data(), outbound::kPacketHeaderSize));
  FUZZ_CHECK(h.packet_type == 2);
  std::size_t pos = outbound::kPacketHeaderSize;
  std::size_t messages = 0;
  for (;;) {
    FUZZ_CHECK(pos + 2 <= b.size());
    if (b[pos] == 0 && b[pos + 1] == 0) {
      FUZZ_CHECK(pos + 2 == b.size());
      return messages;
    }
    FUZZ_CHECK(util::get_le16(b, pos) == 2);
    std::size_t used = 0;
    const std::optional<outbound::PackedMessage> m =
        outbound::decode_packed_message(b.subspan(pos), &used);
    FUZZ_CHECK(m.has_value());
    pos += used;
    while (pos < b.size() && b[pos] != 0) ++pos;
    FUZZ_CHECK(pos < b.size());
    ++pos;
    ++messages;
  }
}

inline void check_stored_message(std::span<const std::uint8_t> b) {
  FUZZ_CHECK(outbound::decode_stored_header(b).has_value());
}

}  // namespace marlvex::fuzz
