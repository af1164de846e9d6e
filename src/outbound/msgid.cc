// MSGID serials: the date and the PC timer tick count since midnight, made
// unique within the run.
#include "outbound/msgid.h"

#include <cstdint>
#include <ctime>

#include "host/clock.h"
#include "util/format.h"

namespace marlvex::outbound {
namespace {

// The last serial given in this run. Two serials taken within one tick
// (about 55 ms) would be equal; the later one then takes the next value, so
// no two MSGID lines of a run carry the same serial.
std::uint32_t last_serial = 0;
bool serial_given = false;

}  // namespace

std::string msgid_serial() {
  std::time_t t = host::now();
  // The ticks include the fraction of the second, unless the clock is fixed
  // (MARLVEX_NOW) and the system time is another second.
  std::timespec ts{};
  long nanoseconds = 0;
  if (std::timespec_get(&ts, TIME_UTC) == TIME_UTC && ts.tv_sec == t) nanoseconds = ts.tv_nsec;
  std::uint32_t ticks = host::timer_ticks(t, nanoseconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  std::uint32_t high =
      static_cast<std::uint32_t>((tm.tm_mon + 1) * 4096 + tm.tm_mday * 128) + ticks / 65536;
  std::uint32_t serial = ((high & 0xFFFF) << 16) | (ticks % 65536);
  if (serial_given && serial <= last_serial && last_serial != 0xFFFFFFFF) serial = last_serial + 1;
  last_serial = serial;
  serial_given = true;
  return util::format("%04x%04x\r\n", static_cast<unsigned>(serial >> 16),
                      static_cast<unsigned>(serial & 0xFFFF));
}

}  // namespace marlvex::outbound
