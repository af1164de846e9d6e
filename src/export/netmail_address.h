// The destination of a netmail-conference message, read from the start of its
// converted text: "(zone:net/node.point)" with optional zone and point, then
// an optional group of routing options "(HOLD,CRASH,IMM,INTL)".
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/bytes.h"

namespace marlvex::export_ {

enum class NetmailParse { kOk, kNoAddress, kInvalidAddress };

struct NetmailAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  std::uint8_t attribute_low = 0x81;   // Private, KillSent; + Crash
  std::uint8_t attribute_high = 0x01;  // Local; + HoldForPickup; + 0x04 immediate
  bool route_via_zone_gate = false;
  std::size_t body_start = 0;  // where the message body begins in the text
};

// Reads the address and the options from text (the converted body). A "("
// must stand among the first 20 characters (kNoAddress otherwise). Each part
// has at most 5 digits before its delimiter (none is 0); a longer part, one
// with another character or a number above 65535, or a text that ends before
// the closing ")", is kInvalidAddress. Without a zone the main zone is taken.
// An option group counts only when all its words are known; otherwise the
// words before the unknown one still act and the group stays in the body.
// Pure: reads nothing outside text.
NetmailParse parse_netmail_address(util::Bytes text, std::uint16_t main_zone, NetmailAddress& out);

}  // namespace marlvex::export_
