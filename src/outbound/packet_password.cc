/*
 * Fills the 8-byte password field of a packet header and checks a received one, folding letters
 * through one shared helper that, unlike toupper, does not depend on the locale.
 */
#include "outbound/packet_password.h"

namespace marlvex::outbound {

namespace {

unsigned char ascii_upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

std::array<std::uint8_t, kPacketPasswordWidth> encode_packet_password(std::string_view password) {
  std::array<std::uint8_t, kPacketPasswordWidth> field{};
  for (std::size_t i = 0; i < field.size() && i < password.size(); ++i)
    field[i] = ascii_upper(static_cast<unsigned char>(password[i]));
  return field;
}

bool packet_password_matches(std::span<const std::uint8_t, kPacketPasswordWidth> field,
                             std::string_view configured) {
  if (configured.size() > kPacketPasswordWidth)
    configured = configured.substr(0, kPacketPasswordWidth);
  std::size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  // The lengths are compared first, so a field holding just the start of the password fails, and
  // an empty field matches only an empty password.
  if (length != configured.size()) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (ascii_upper(field[i]) != ascii_upper(static_cast<unsigned char>(configured[i])))
      return false;
  return true;
}

}  // namespace marlvex::outbound
