// The export's one commit point. The scan writes what it sends under names
// that nobody reads and that count for nothing: the export packets as
// ddhhmmcc.PKT.tmp, the netmail folder's messages as 5.msg.1234.tmp, the
// routed netmail as the hops' new packets beside them. Then one committed
// record (journal/intent.h) renames each into place, writes each export
// packet's ForwardRecord (the record that the hand-over follows, from which
// a killed run's packet is handed over by the next one) and renames the
// staged state file with the new export pointers over MARLVEX.CNF. A run
// killed before that record is on disk has sent nothing and moved no
// pointer: the next one removes what it left and exports the same messages
// again, once; a run killed after it has everything in place once the next
// run carries out the record.
#pragma once

#include "export/scan.h"
#include "frame/run.h"

namespace marlvex::export_ {

// Ends the export packets, stages the routed netmail and the state file
// (ctx.stage_state), and commits them all with the netmail folder's staged
// messages in one record, carried out at once; then gives the hops' busy
// flags back and announces the new messages to the mailer (the rescan
// semaphores). The hops' new packets are staged only once a record that
// would remove them, should the run die before its commit, is on disk. With
// nothing to commit but the state file, the state file is renamed into
// place without a record. Failures are fatal.
void commit_export(frame::Run& run, ExportContext& ctx);

}  // namespace marlvex::export_
