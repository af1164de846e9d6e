// The password field of a packet header (8 bytes at offset 26), which a hub
// checks against the password it keeps for the link.
//
// encode_packet_password() fills the field from a configured PACKET_PASSWORD:
// the first 8 characters in upper case (the convention of the field; a peer
// compares without regard to case, so upper case matches however the other
// side keeps it), NUL bytes after them. An empty password gives 8 NULs.
//
// packet_password_matches() compares a received field with the configured
// password without regard to letter case (ASCII letters only). The field ends
// at its first NUL or after 8 bytes. A configured password is compared as far
// as the field can carry it, its first 8 characters: exactly what the encoder
// writes, so our own packets always match.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace marlvex::outbound {

constexpr std::size_t kPacketPasswordOffset = 26;
constexpr std::size_t kPacketPasswordWidth = 8;

std::array<std::uint8_t, kPacketPasswordWidth> encode_packet_password(std::string_view password);

bool packet_password_matches(std::span<const std::uint8_t, kPacketPasswordWidth> field,
                             std::string_view configured);

}  // namespace marlvex::outbound
