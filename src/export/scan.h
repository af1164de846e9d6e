// The conference scan of EXPORT and TOSS: every configured area and then the
// netmail conference, each base read from its export pointer; the messages
// that are to leave go to convert_message.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "frame/run.h"
#include "host/file.h"
#include "journal/intent.h"
#include "msgbase/msg_base.h"
#include "outbound/msg_folder.h"

namespace marlvex::netmail {
class NetmailRouter;
}

namespace marlvex::export_ {

// What the scan shares with the conversion: the packets of the run, the open
// base, the netmail numbering, and the texts of the area being scanned.
struct ExportContext {
  outbound::PacketState& packets;
  msgbase::MsgBase& base;
  outbound::MsgFolder& folder;
  std::string seen_by_text;  // what follows "SEEN-BY: " in the area's messages
  std::string path_text;     // the main address's net/node for the PATH line
  // Netmail through the outbound (none, or inactive: the netmail folder).
  netmail::NetmailRouter* router = nullptr;
  // Writes the state file with the export pointers as the scan left them
  // under its temporary name and returns it, for the commit to rename into
  // place (none, or nullptr: the state file is not the export's to save).
  std::function<host::StagedFile*(frame::Run&)> stage_state = nullptr;
  // Numbers the scan goes past without sending them (journal::read_passed_over):
  // copies of messages that came in from the network.
  std::vector<journal::PassedOver> passed_over{};
};

// Walks the configured areas and the NET_MAIL pseudo-area, scanning each base
// from its export pointer, while the netmail folder defers its messages;
// then commits the export (commit_export, commit.h: the packets, the
// netmail and the state file with the new pointers, in one record), and
// packs and hands over the export packets from their records. The ranges
// of the passed-over file are skipped by the scan of their areas; once the
// commit is done, a range that its area's pointer has gone past is dropped. NOBASE areas,
// and a NET_MAIL pseudo-area without directory, are not scanned. An area no
// node carries keeps its export pointer.
void export_phase(frame::Run& run, ExportContext& ctx);

// Scans the area whose base is open in Read mode in ctx.base (opened from the
// area's export_pointer). Returns 1 when no node carries the area (the caller
// restores the pointer), else 0 with the export pointer moved past the last
// message read, or, when a netmail had to wait for its busy hop, onto that
// message. Closes the base in every case.
int scan_area(frame::Run& run, ExportContext& ctx, int area_index);

}  // namespace marlvex::export_
