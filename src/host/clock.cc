/*
 * Reads the clock and converts times to text, run stamps, timer ticks and DOS packed fields. The
 * conversions go through localtime_r(), so they depend on the process's time zone. run_stamp()
 * cuts the text of ctime_text() at fixed positions; the format and those positions must change
 * together.
 */
#include "host/clock.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace marlvex::host {

std::time_t now() {
  if (const char* fixed = std::getenv("MARLVEX_NOW"); fixed && *fixed) {
    char* end = nullptr;
    long long v = std::strtoll(fixed, &end, 10);
    // Without a leading number the setting is ignored and the real clock is used; text after the
    // number does no harm.
    if (end != fixed) return static_cast<std::time_t>(v);
  }
  return std::time(nullptr);
}

std::string ctime_text(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
  return buf;
}

RunStamp run_stamp(std::time_t t) {
  // "Sat Jun  5 21:49:07 1993": weekday 0-2, month and day 4-9, time 11-15, year 20-23.
  std::string c = ctime_text(t);
  RunStamp s;
  if (c.size() < 24) return s;
  s.weekday = c.substr(0, 3);
  s.month_day = c.substr(4, 6);
  s.time = c.substr(11, 5);
  s.year = c.substr(20);
  return s;
}

std::uint32_t timer_ticks(std::time_t t, long nanoseconds) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return timer_ticks(tm, nanoseconds);
}

std::uint32_t timer_ticks(const std::tm& local, long nanoseconds) {
  double secs = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + nanoseconds / 1e9;
  // The rate is about 18.2065 ticks per second: noon, 43200 seconds, gives 786520 with the
  // fraction cut off.
  return static_cast<std::uint32_t>(secs * 1193180.0 / 65536.0);
}

std::uint16_t dos_date(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  int year = tm.tm_year + 1900 - 1980;
  if (year < 0) return (1 << 5) | 1;  // 1980-01-01, the earliest DOS date
  if (year > 127) year = 127;
  // tm_mon counts from 0. 5 June 1993 gives 13 << 9 | 6 << 5 | 5 = 6853.
  return static_cast<std::uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::uint16_t dos_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace marlvex::host
