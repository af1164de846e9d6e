// Door mode: PCBoard starts the program as a door with DOOR on its command
// line. PCBOARD.SYS tells whether the caller is local or remote, the port and
// speed of the line, whether the caller's terminal takes ANSI, and the
// caller's name; a remote caller's line is then opened through the FOSSIL
// device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "frame/run.h"

namespace marlvex::frame {

// The fields of PCBOARD.SYS the door uses (all text, no terminators).
inline constexpr std::size_t kPcboardSysSize = 126;  // the block read from the file
inline constexpr std::size_t kGraphicsOffset = 11;   // "Y" = ANSI
inline constexpr std::size_t kPortSpeedOffset = 13;  // 5 decimal digits, padded
inline constexpr std::size_t kPortSpeedWidth = 5;
inline constexpr std::size_t kConnectOffset = 18;  // "L..." = a local log-on
inline constexpr std::size_t kNameOffset = 84;     // padded with blanks
inline constexpr std::size_t kNameWidth = 25;
inline constexpr std::size_t kComPortOffset = 125;  // digit, "0" = local

struct DoorInfo {
  bool local = false;
  bool ansi = false;
  // FOSSIL port number (0 = COM1); none when the port byte is not a digit
  // 1 to 9, which no driver serves.
  std::optional<std::uint16_t> port;
  std::uint16_t speed = 0;  // bit/s; a value past 65535 is held as 65535
  std::string caller_name;  // trailing blanks removed
};

// Reads the first 126 bytes of PCBOARD.SYS. A shorter file has no defined
// content in its missing fields, so its caller is taken as local and nothing
// else is read.
DoorInfo parse_pcboard_sys(std::span<const std::uint8_t> bytes);

// The speed code (bits 7-5 of the FOSSIL parameter byte) of a line speed;
// none for a speed outside the eight of the FOSSIL table.
std::optional<std::uint8_t> fossil_speed_code(std::uint16_t speed);

// The parameter byte for the speed, 8 data bits, no parity, 1 stop bit:
// 2400 gives A3h, 38400 gives 23h. A speed without a code gets code 0 here;
// the door then keeps the port's current speed instead.
std::uint8_t fossil_parameter_byte(std::uint16_t speed);

// The door start-up: reads PCBOARD.SYS from the PCBOARD directory (empty = the
// current folder; a missing file is fatal), sets run.door, prints "LOCAL mode"
// for a local caller, and opens and sets up the FOSSIL port for a remote one,
// pointing run.out.caller at it. Returns the new door mode; a remote caller
// whose port does not open sets run.door.fossil_missing and returns false.
bool door_startup(Run& run);

}  // namespace marlvex::frame
