#include "export/commit.h"

#include <string>
#include <vector>

#include "frame/output.h"
#include "host/file.h"
#include "journal/intent.h"
#include "netmail/netmail_route.h"
#include "outbound/bundle.h"

namespace marlvex::export_ {

namespace {

// Writes the record that removes the hops' new packets, and what else the
// export has staged so far, should the run die before its commit.
void write_undo(frame::Run& run, const netmail::NetmailRouter& router,
                const journal::Intent& intent) {
  journal::Intent undo;
  for (const std::string& path : router.staging_paths())
    undo.undo.push_back(journal::remove_step(path));
  for (const journal::Step& s : intent.redo)
    if (s.kind == journal::StepKind::kRename) undo.undo.push_back(journal::remove_step(s.path));
  journal::write_intent(run, undo);
}

}  // namespace

void commit_export(frame::Run& run, ExportContext& ctx) {
  journal::Intent intent;
  // The record first: a run killed among the steps leaves a packet that its
  // record already names.
  for (const outbound::EndedPacket& p : outbound::end_export_packets(run, ctx.packets)) {
    intent.redo.push_back(journal::rename_step(p.record_temporary, p.record));
    intent.redo.push_back(journal::rename_step(p.temporary, p.packet));
  }
  outbound::claim_staged_names(run, ctx.folder);
  for (const outbound::StagedMsgFile& m : ctx.folder.staged)
    intent.redo.push_back(journal::rename_step(m.temporary, m.final_path));
  ctx.folder.staged.clear();

  netmail::NetmailRouter* router = ctx.router;
  const bool routed = router != nullptr && router->has_queued();
  if (routed) {
    write_undo(run, *router, intent);
    for (const netmail::StagedPacket& p : router->stage(run))
      intent.redo.push_back(journal::rename_step(p.temporary, p.packet));
  }

  host::StagedFile* state = ctx.stage_state ? ctx.stage_state(run) : nullptr;
  if (state != nullptr && state->staged()) {
    if (intent.redo.empty() && !routed) {
      const std::string path = state->final_path();
      if (!state->commit()) frame::fatal_error(run.out, frame::kCannotWrite + path);
    } else {
      intent.redo.push_back(journal::rename_step(state->temporary_path(), state->final_path()));
      state->hand_over();
    }
  }
  if (!intent.redo.empty()) journal::commit(run, intent);

  if (router != nullptr) router->release();
  if (ctx.folder.rescan_owed) {
    outbound::create_rescan_semaphores(run);
    ctx.folder.rescan_owed = false;
  }
}

}  // namespace marlvex::export_
