// The clock: local time from the C library.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace marlvex::host {

// The current time; MARLVEX_NOW (seconds since the epoch) overrides it so that
// tests and demos get repeatable stamps.
std::time_t now();

// ctime form without its line end: "Sat Jun  5 21:49:07 1993".
std::string ctime_text(std::time_t t);

// The run stamp cut from the ctime form: "Jun  5", "1993", "21:49", "Sat".
struct RunStamp {
  std::string month_day;
  std::string year;
  std::string time;
  std::string weekday;
};
RunStamp run_stamp(std::time_t t);

// PC timer ticks since local midnight (18.2 per second).
std::uint32_t timer_ticks(std::time_t t, long nanoseconds = 0);
// The same from the local time already broken down.
std::uint32_t timer_ticks(const std::tm& local, long nanoseconds);

// DOS packed date and time of a local time.
std::uint16_t dos_date(std::time_t t);
std::uint16_t dos_time(std::time_t t);

void sleep_ms(int ms);

}  // namespace marlvex::host
