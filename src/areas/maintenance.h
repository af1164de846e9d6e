// LIST, SET and STAT: the export pointers and the cumulative traffic per
// area. "Last read" is the export pointer minus 1.
#pragma once

#include <string>

#include "frame/run.h"

namespace marlvex::areas {

// LIST: one area by name, or "ALL".
void list_areas(frame::Run& run, const std::string& name);
// SET: one area by name, or "ALL" (every configured area and NET_MAIL); a
// number, a negative number counting back, or "TOP". Writes MARLVEX.CNF and
// ends the program with exit code 0.
void set_last_read(frame::Run& run, const std::string& name, const std::string& number);
// STAT, or STAT RESET.
void show_statistics(frame::Run& run, const std::string& argument);

// The requested last read of SET for a base whose high number is `high`.
std::int32_t requested_last_read(const std::string& number, std::int32_t high,
                                 std::int32_t current_last_read);

}  // namespace marlvex::areas
