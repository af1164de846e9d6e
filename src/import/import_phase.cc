/*
 * Unpacks bundles before listing WORK, so that packets they put there are tossed in the same run,
 * and closes the area base before the netmail folder is scanned.
 */
#include "import/import_phase.h"

#include "frame/output.h"
#include "import/unpack.h"
#include "msgbase/append.h"

namespace marlvex::import {

int import_phase(frame::Run& run, ImportState& state) {
  unpack_bundles(run);
  frame::print(run.out, "Import...\n");
  int n = find_packets(run.cfg.work, state.packets);
  for (int i = 0; i < n; ++i) toss_packet(run, state, i, TossMode::kImport, run.cfg.work);
  if (n != 0) {
    state.packets.names.clear();
  } else {
    frame::print(run.out, "No packets to import!");
  }
  end_counter_line(run, state);
  msgbase::close_area_base(run, state.base);
  if (state.netmail_folder != nullptr && run.cfg.net_toss != config::NetToss::kFrontDoor)
    state.netmail_folder->scan_netmail_folder(run, state);
  frame::print(run.out, "\n");
  // Closed last because the folder scan can still store into the special base.
  netmail::close_special_base(run, state.special);
  return 0;
}

}  // namespace marlvex::import
