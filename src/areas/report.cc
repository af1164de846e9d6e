#include "areas/report.h"

#include <cstdint>

#include "frame/output.h"
#include "host/clock.h"
#include "host/file.h"
#include "util/format.h"

namespace marlvex::areas {

namespace {
bool moved(const config::AreaEntry& a) { return a.imported_this_run + a.exported_this_run != 0; }
}  // namespace

std::string statistics_report_text(const config::Config& cfg, const std::string& ctime_line) {
  const std::string dashes(71, '-');
  std::string t = util::format("%s\n\n", ctime_line.c_str());
  t += "                       STATISTIC INFORMATION ON AREAS\n\n";
  t += dashes + "\n";
  t += "Area name                     Imported                   Exported\n";
  t += dashes + "\n";
  int in = 0, out = 0;
  for (const auto& a : cfg.areas) {
    if (!moved(a)) continue;
    t += util::format("%-20s            %6d                     %6d\n", a.name.c_str(),
                      a.imported_this_run, a.exported_this_run);
    in += a.imported_this_run;
    out += a.exported_this_run;
  }
  t += std::string(71, '=') + "\n";
  t += util::format("Total:                          %6d                     %6d\n\n", in, out);
  t += util::format("--- Marlvex %c.%c %s\n", frame::kVersionMajor, frame::kVersionMinor,
                    frame::version_suffix());
  return t;
}

void write_statistics_report(frame::Run& run) {
  bool any = false;
  for (const auto& a : run.cfg.areas) any = any || moved(a);
  if (!any) return;
  // Written beside the old report and renamed over it, so that a run killed
  // meanwhile never leaves half a report. It is not synced: it guards no
  // mail (the totals are in the state file), and the next run writes it anew.
  std::string text =
      host::encode_dos_text(statistics_report_text(run.cfg, host::ctime_text(host::now()) + "\n"));
  frame::write_whole_file(
      run.out, kReportFileName,
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      frame::Sync::kNone);
}

}  // namespace marlvex::areas
