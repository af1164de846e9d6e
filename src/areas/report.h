// MARLVEX.STA, the traffic report of a mail-moving run, and the run's counts
// added to the cumulative totals.
#pragma once

#include <string>

#include "frame/run.h"

namespace marlvex::areas {

inline constexpr const char kReportFileName[] = "MARLVEX.STA";

// The report text of the run at the given ctime text (with its line end).
std::string statistics_report_text(const config::Config& cfg, const std::string& ctime_line);

// Does nothing when the run moved no message; otherwise replaces MARLVEX.STA
// and adds the run's counts to the totals.
void write_statistics_report(frame::Run& run);

}  // namespace marlvex::areas
