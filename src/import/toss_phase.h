// The TOSS command in one pass: the export of the conferences with its
// bundles, then the import of every packet of WORK with each echomail
// message forwarded to the other links of its area, the netmail folder, and
// last the bundles of the forwarding packets.
#pragma once

#include "frame/run.h"
#include "import/tosser.h"
#include "outbound/msg_folder.h"

namespace marlvex::import {

// Runs the sequence with the state's AreaFix and netmail-folder seams (a
// netmail folder import that is not set counts as an empty folder, as does
// NET_TOSS FRONTDOOR). The forwarding packets that a killed run left are
// bundled first (resume_forwarding), and the state file (the state's
// save_state) goes into place with the export's commit. "No packets to
// import!" is printed when neither WORK held a packet nor the netmail folder
// a message. folder numbers the *.MSG
// files of the run (file attaches of both bundle rounds). Returns 0.
int toss_phase(frame::Run& run, ImportState& state, outbound::MsgFolder& folder);

}  // namespace marlvex::import
