#include "import/toss_phase.h"

#include "outbound/bundle.h"
#include "outbound/packets.h"
#include "export/scan.h"
#include "frame/output.h"
#include "import/forward.h"
#include "import/unpack.h"
#include "msgbase/append.h"
#include "msgbase/msg_base.h"

namespace marlvex::import {

namespace {

// Every export packet is ended and packed by the export phase, so each node's
// stream is free for its forwarding packet before the first packet is tossed.
// The state file with the new export pointers goes into place with the
// export's commit: what was exported is handed over, and a run that dies
// later does not send it again.
void export_step(frame::Run& run, outbound::PacketState& packets, outbound::MsgFolder& folder,
                 netmail::NetmailRouter* router, StateSaver* save_state) {
  frame::print(run.out, "Toss - Export...\n");
  // What a killed run left to forward, and what a busy node did not get yet,
  // goes first: its packets may have the names that this run gives its own.
  outbound::resume_forwarding(run, folder, packets);
  msgbase::MsgBase base;
  export_::ExportContext ctx{packets, base, folder, {}, {}, router};
  if (save_state != nullptr)
    ctx.stage_state = [save_state](frame::Run& r) {
      save_state->stage(r, nullptr);
      return save_state->staged();
    };
  export_::export_phase(run, ctx);
}

int netmail_folder_step(frame::Run& run, ImportState& state) {
  if (state.netmail_folder == nullptr || run.cfg.net_toss == config::NetToss::kFrontDoor) return 0;
  return state.netmail_folder->scan_netmail_folder(run, state);
}

}  // namespace

int toss_phase(frame::Run& run, ImportState& state, outbound::MsgFolder& folder) {
  outbound::PacketState packets;
  outbound::prepare_packets(run, packets, outbound::PacketMode::kToss);
  export_step(run, packets, folder, state.router, state.save_state);

  unpack_bundles(run);
  const int n = find_packets(run.cfg.work, state.packets);
  frame::print(run.out, "Toss - Import...\n");
  ForwardCopies forward(packets);
  Forwarder* earlier = state.forwarder;
  state.forwarder = &forward;
  for (int i = 0; i < n; ++i) toss_packet(run, state, i, TossMode::kToss, run.cfg.work);
  state.forwarder = earlier;
  if (n != 0) state.packets.names.clear();
  end_counter_line(run, state);
  msgbase::close_area_base(run, state.base);

  const int m = netmail_folder_step(run, state);
  if (n + m == 0) frame::print(run.out, "No packets to import!");
  netmail::close_special_base(run, state.special);
  frame::print(run.out, "\n");
  outbound::bundle_packets(run, packets, folder, outbound::PacketKind::kForward);
  return 0;
}

}  // namespace marlvex::import
