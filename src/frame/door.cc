/*
 * Takes the caller's session from PCBOARD.SYS and opens the serial line through a FOSSIL driver.
 * door_startup reads the block, parse_pcboard_sys turns it into a DoorInfo, and the speed found
 * there picks the driver's parameter byte. A false return means a local session or, with
 * fossil_missing set, no usable port; run.out.caller is set only on success.
 */
#include "frame/door.h"

#include <array>
#include <memory>

#include "host/fossil.h"
#include "util/bytes.h"

namespace marlvex::frame {

namespace {

// The decimal value of a padded digit field: leading blanks skipped, the
// digits up to the first other byte.
std::uint16_t decimal_field(std::span<const std::uint8_t> field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::uint32_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
  }
  // Larger values are held at 65535 instead of wrapping: 115200 gives 65535, which has no code in
  // fossil_speed_code.
  return value > 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(value);
}

std::string trim_trailing_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

DoorInfo parse_pcboard_sys(std::span<const std::uint8_t> bytes) {
  DoorInfo info;
  // A short block counts as local, so door_startup returns before it touches a port.
  if (bytes.size() < kPcboardSysSize) {
    info.local = true;
    return info;
  }
  info.caller_name = trim_trailing_blanks(util::get_text(bytes, kNameOffset, kNameWidth));
  info.ansi = bytes[kGraphicsOffset] == 'Y';
  std::uint8_t port_digit = bytes[kComPortOffset];
  info.local = port_digit == '0' || bytes[kConnectOffset] == 'L';
  // Ports count from zero here: '1' gives 0. Any other character leaves port empty.
  if (port_digit >= '1' && port_digit <= '9') info.port = port_digit - '1';
  info.speed = decimal_field(bytes.subspan(kPortSpeedOffset, kPortSpeedWidth));
  return info;
}

std::optional<std::uint8_t> fossil_speed_code(std::uint16_t speed) {
  // The line speed of each code.
  static constexpr std::uint16_t kSpeedOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  for (std::uint8_t code = 0; code < 8; ++code)
    if (kSpeedOfCode[code] == speed) return code;
  return std::nullopt;
}

std::uint8_t fossil_parameter_byte(std::uint16_t speed) {
  constexpr std::uint8_t kNoParity = 0 << 3;
  constexpr std::uint8_t kOneStopBit = 0 << 2;
  constexpr std::uint8_t kEightDataBits = 8 - 5;
  std::uint8_t code = fossil_speed_code(speed).value_or(0);
  // 9600 has code 7, so the byte is 7 << 5 | 3 = 0xE3. A speed without a code gives 0x03, the same
  // as 19200.
  return static_cast<std::uint8_t>(code << 5 | kNoParity | kOneStopBit | kEightDataBits);
}

bool door_startup(Run& run) {
  std::string path = run.cfg.pcboard + "PCBOARD.SYS";
  std::array<std::uint8_t, kPcboardSysSize> block{};
  std::size_t got = 0;
  {
    host::File f = open_file(run.out, path, "rb");
    got = f.read(block);
  }
  DoorInfo info = parse_pcboard_sys(std::span<const std::uint8_t>(block.data(), got));
  run.door.caller_name = info.caller_name;
  run.door.ansi = info.ansi;
  if (info.local) {
    print(run.out, "LOCAL mode\n");
    return false;
  }
  run.door.speed = info.speed;
  if (info.port) run.door.port = *info.port;
  auto port = std::make_unique<host::FossilPort>();
  if (!info.port || !port->initialise(*info.port)) {
    run.door.fossil_missing = true;
    return false;
  }
  port->set_parameters(fossil_parameter_byte(info.speed), !fossil_speed_code(info.speed));
  port->set_flow_control(0);
  // A borrowed pointer: run.door.line owns the port, and the move leaves the object where it is.
  run.out.caller = port.get();
  run.door.line = std::move(port);
  return true;
}

}  // namespace marlvex::frame
