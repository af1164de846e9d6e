// MARLVEX.STA, the traffic report of a mail-moving run. The cumulative
// totals take the run's counts in the state file (areas/state_file.h).
#pragma once

#include <string>

#include "frame/run.h"

namespace marlvex::areas {

inline constexpr const char kReportFileName[] = "MARLVEX.STA";

// The report text of the run at the given ctime text (with its line end).
std::string statistics_report_text(const config::Config& cfg, const std::string& ctime_line);

// Does nothing when the run moved no message; otherwise replaces MARLVEX.STA.
void write_statistics_report(frame::Run& run);

}  // namespace marlvex::areas
