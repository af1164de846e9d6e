/*
 * Shows and changes the export pointers and traffic totals that run.cfg holds for each area.
 * Nothing here loads them, so the state file must have been read into run.cfg beforehand;
 * otherwise saving would replace the stored numbers. LIST and plain STAT only print. SET takes the
 * high number from the base, lets requested_last_read turn the argument into a last read, stores
 * the matching pointer and writes the state file, while STAT RESET clears the totals and writes it
 * too.
 */
#include "areas/maintenance.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "areas/state_file.h"
#include "frame/output.h"
#include "msgbase/msg_base.h"
#include "netmail/folder_import.h"
#include "util/format.h"

namespace marlvex::areas {

namespace {

constexpr const char kListRule[] = "----------  -------------------  ---------------- -------";

// The position in the list decides: the entry at area_count + 1, right behind NET_MAIL, only
// receives. An area without a base is Transit wherever it stands.
const char* area_type(const config::Config& cfg, int index) {
  const config::AreaEntry& a = cfg.areas[index];
  if (a.base_mode == config::BaseMode::kNoBase) return "Transit\n";
  if (index == cfg.area_count + 1) return "In\n";
  return "In/Out\n";
}

// The high message number of the area's base, which is opened and closed at once.
std::int32_t base_high(frame::Run& run, int index) {
  msgbase::MsgBase base;
  msgbase::open_msg_base(run, base, index, nullptr, msgbase::BaseOpenMode::kUpdate);
  std::int32_t high = base.high;
  msgbase::close_msg_base(run, base);
  return high;
}

}  // namespace

void list_areas(frame::Run& run, const std::string& name) {
  frame::print(run.out, "AREA listing\n\n");
  frame::print(run.out, " Area No.   Area Name            Lastread pointer Type\n");
  frame::print(run.out, "%s\n", kListRule);
  const bool all = name == "ALL";
  for (int i = 0; i < static_cast<int>(run.cfg.areas.size()); ++i) {
    const config::AreaEntry& a = run.cfg.areas[i];
    if (!all && a.name != name) continue;
    // Shows the last read, not the pointer: 15 is printed as 14, and an area with no saved record,
    // whose pointer is 0, as -1.
    frame::print(run.out, "  %3d       %-20s    %8ld      ", a.number, a.name.c_str(),
                 static_cast<long>(a.export_pointer) - 1);
    frame::print(run.out, "%s", area_type(run.cfg, i));
    // A name stops at its first match, so a second area of the same name is not listed.
    if (!all) break;
  }
  bool found = all || std::any_of(run.cfg.areas.begin(), run.cfg.areas.end(),
                                  [&](const config::AreaEntry& a) { return a.name == name; });
  if (!found) {
    frame::report_error(run.out, util::format("ERROR: Unknown area %s in LIST command!", name.c_str()));
    frame::end_program(run.out, 1);
  }
  frame::print(run.out, "%s\n", kListRule);
}

// With high 100 and a current last read of 40: TOP and 250 give 100, 30 gives 30, -15 gives 25,
// and -60 gives 0 because a step back stops there. The text must have passed valid_set_value, as
// strtoll would read a stray word as 0.
std::int32_t requested_last_read(const std::string& number, std::int32_t high,
                                 std::int32_t current_last_read) {
  long long v;
  if (number == "TOP") {
    v = high;
  } else {
    v = std::strtoll(number.c_str(), nullptr, 10);
    // Brings the number into 32 bits, so that adding the current last read below cannot overflow
    // long long.
    v = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
    if (v > high) v = high;
  }
  if (v >= 0) return static_cast<std::int32_t>(v);
  long long l = static_cast<long long>(current_last_read) + v;
  return static_cast<std::int32_t>(std::max<long long>(l, 0));
}

namespace {

// TOP, or a whole number with an optional sign (a negative one moves back).
bool valid_set_value(const std::string& number) {
  if (number == "TOP") return true;
  std::size_t i = number[0] == '-' || number[0] == '+' ? 1 : 0;
  // A sign alone is refused. So is 12a, which strtoll would accept as 12.
  if (i >= number.size()) return false;
  for (; i < number.size(); ++i)
    if (number[i] < '0' || number[i] > '9') return false;
  return true;
}

}  // namespace

void set_last_read(frame::Run& run, const std::string& name, const std::string& number) {
  // A word taken for 0 would send the whole area again: refused before anything changes.
  if (number.empty() || !valid_set_value(number)) {
    frame::report_error(run.out, util::format("ERROR: %s in SET command is neither TOP nor a "
                                              "number, nothing changed!",
                                              number.c_str()));
    frame::end_program(run.out, 1);
  }
  const bool all = name == "ALL";
  const int net_mail = run.cfg.area_count;
  // ALL stops at NET_MAIL and leaves LOST_MAIL alone; a single name may match any entry, LOST_MAIL
  // included.
  const int last = all ? net_mail : static_cast<int>(run.cfg.areas.size()) - 1;
  for (int i = 0; i <= last; ++i) {
    config::AreaEntry& a = run.cfg.areas[i];
    if (!all && a.name != name) continue;
    frame::print(run.out, "%-20s: ", a.name.c_str());
    std::int32_t high = base_high(run, i);
    // TOP on the netmail conference also counts every *.MSG now in the
    // mailer's folder as seen, so that none of them is ever taken in.
    if (number == "TOP" && a.name == "NET_MAIL" &&
        run.cfg.net_toss != config::NetToss::kFrontDoor) {
      // What the scan collects is dropped with these locals. It has to run before the state file
      // is written below, because the NET_MAIL record there also stores run.netmail_stamp.
      outbound::MsgFolder folder;
      netmail::SpecialBaseState special;
      netmail::AreafixContext seen(folder, special);
      netmail::scan_netmail_folder(run, seen, false);
    }
    // The pointer comes from MARLVEX.CNF and may hold any number.
    const std::int32_t current = a.export_pointer > INT32_MIN ? a.export_pointer - 1 : INT32_MIN;
    // Steps back count from the current last read: a pointer of 41 means 40, so -15 sets 25.
    std::int32_t l = requested_last_read(number, high, current);
    frame::print(run.out, "Last read pointer is SET to %ld\n", static_cast<long>(l));
    a.export_pointer = config::pointer_after(l);
    // A named area is saved at once. ALL saves only after NET_MAIL, the last entry, so the file
    // takes all new pointers in one write. Both end the program here, so only an unknown name gets
    // past the loop.
    if (!all || i == net_mail) {
      write_last_read_file(run);
      frame::end_program(run.out, 0);
    }
  }
  frame::report_error(run.out,
                      util::format("ERROR: Unknown area %s in SET command!\n", name.c_str()));
  frame::end_program(run.out, 1);
}

void show_statistics(frame::Run& run, const std::string& argument) {
  auto& areas = run.cfg.areas;
  if (argument == "RESET") {
    frame::print(run.out, "Reset AREA statistics\n\n");
    // Only the totals are cleared; the export pointers stay, so RESET does not change what the
    // next EXPORT sends.
    for (auto& a : areas) a.exported_total = a.imported_total = 0;
    write_last_read_file(run);
    return;
  }
  frame::print(run.out, "AREA statistics\n\n");
  float total_in = 0, total_out = 0;
  for (const auto& a : areas) {
    total_in += static_cast<float>(a.imported_total);
    total_out += static_cast<float>(a.exported_total);
  }
  // The totals come from MARLVEX.CNF: their sum may not fit 32 bits.
  const auto traffic = [](const config::AreaEntry& a) {
    return static_cast<long long>(a.imported_total) + a.exported_total;
  };
  // Sorts indexes and leaves the areas in place, since other code relies on their positions. The
  // busiest area comes first, and the stable sort keeps areas with equal traffic in configured
  // order.
  std::vector<int> order(areas.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return traffic(areas[x]) > traffic(areas[y]); });
  float total = total_in + total_out;
  // Each column has its own whole: with totals of 120 in and 40 out, an area with 30 in and 20 out
  // shows 25.00, 50.00 and, for 50 of 160, 31.25. A whole of 0 gives 0 instead of a division by
  // zero.
  auto pct = [](float part, float whole) { return whole == 0 ? 0.0 : part / whole * 100.0; };
  frame::print(run.out,
               "Area No. Area Name             In         %%   Out        %%   Traffic     %%\n");
  frame::print(run.out,
               "-------- --------------------- ------- ------ ------- ------ -------- ------\n");
  for (int i : order) {
    const auto& a = areas[i];
    frame::print(run.out, "  %3d    %-20s  %7ld %6.2f %7ld %6.2f %8lld %6.2f\n", a.number,
                 a.name.c_str(), static_cast<long>(a.imported_total),
                 pct(static_cast<float>(a.imported_total), total_in),
                 static_cast<long>(a.exported_total),
                 pct(static_cast<float>(a.exported_total), total_out),
                 traffic(a), pct(static_cast<float>(traffic(a)), total));
  }
  frame::print(run.out,
               "-------- --------------------- ======= ------ ======= ------ ======== ------\n");
  frame::print(run.out, "TOTAL:                        %8.0lf       %8.0lf        %8.0lf\n",
               static_cast<double>(total_in), static_cast<double>(total_out),
               static_cast<double>(total));
}

}  // namespace marlvex::areas
