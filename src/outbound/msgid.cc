// MSGID serials: the date and the PC timer tick count since midnight, made
// unique within the run.
#include "outbound/msgid.h"

#include <cstdint>
#include <ctime>

#include "host/clock.h"

namespace marlvex::outbound {
namespace {

// The last serial given in this run. Two serials taken within one tick
// (about 55 ms) would be equal; the later one then takes the next value, so
// no two MSGID lines of a run carry the same serial.
std::uint32_t last_serial = 0;
bool serial_given = false;

// The local time of the last second asked for: an export takes thousands
// of serials within one second.
std::time_t local_second = 0;
std::tm local_time{};
bool local_known = false;

const std::tm& local_time_of(std::time_t t) {
  if (!local_known || t != local_second) {
    local_time = std::tm{};
    ::localtime_r(&t, &local_time);
    local_second = t;
    local_known = true;
  }
  return local_time;
}

}  // namespace

std::string msgid_serial() {
  std::time_t t = host::now();
  // The ticks include the fraction of the second, unless the clock is fixed
  // (MARLVEX_NOW) and the system time is another second.
  std::timespec ts{};
  long nanoseconds = 0;
  if (std::timespec_get(&ts, TIME_UTC) == TIME_UTC && ts.tv_sec == t) nanoseconds = ts.tv_nsec;
  const std::tm& tm = local_time_of(t);
  std::uint32_t ticks = host::timer_ticks(tm, nanoseconds);
  std::uint32_t high =
      static_cast<std::uint32_t>((tm.tm_mon + 1) * 4096 + tm.tm_mday * 128) + ticks / 65536;
  std::uint32_t serial = ((high & 0xFFFF) << 16) | (ticks % 65536);
  if (serial_given && serial <= last_serial && last_serial != 0xFFFFFFFF) serial = last_serial + 1;
  last_serial = serial;
  serial_given = true;
  // "%04x%04x\r\n" of the two words: the eight hex digits of the serial.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(10, '\n');
  for (int i = 0; i < 8; ++i) text[i] = kHex[(serial >> (28 - 4 * i)) & 0xF];
  text[8] = '\r';
  return text;
}

}  // namespace marlvex::outbound
