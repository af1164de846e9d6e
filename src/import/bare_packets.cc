#include "import/bare_packets.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "frame/output.h"
#include "host/dir.h"
#include "host/entries.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"

namespace marlvex::import {

namespace {

constexpr std::size_t kCopyChunk = 16384;

void log_renamed(frame::Run& run, const std::string& name, const std::string& target) {
  if (target == name) return;
  frame::log_new_line(run.out);
  frame::log_write(run.out, "Renamed  : " + name + " to " + target);
}

// Ends the run with the fatal error after dropping the stage, the system's
// text being that of the failure before the drop.
[[noreturn]] void drop_and_fail(frame::Run& run, const Stage& stage, const std::string& text) {
  int e = errno;
  discard_stage(stage);
  errno = e;
  frame::fatal_error(run.out, text);
}

// The packet is on another file system than WORK: copied into a stage, the
// copy on disk and recorded, the packet deleted and its deletion on disk,
// and only then the copy moved into WORK.
void copy_into_work(frame::Run& run, FolderNames& names, const std::string& work,
                    const std::string& file_dir, const std::string& from,
                    const host::EntryInfo& before, const std::string& name) {
  std::optional<Stage> stage = make_stage(work);
  if (!stage) frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.work);
  switch (host::copy_to_new_file(from, stage->out() + name, kCopyChunk)) {
    case host::CopyResult::kDone:
      break;
    case host::CopyResult::kSourceOpen:
      // Gone since the listing, or no longer a plain file: nothing to take.
      discard_stage(*stage);
      return;
    case host::CopyResult::kTargetExists:
    case host::CopyResult::kTargetOpen:
    case host::CopyResult::kWrite:
      drop_and_fail(run, *stage, std::string(frame::kCannotWrite) + run.cfg.work + name);
  }
  if (!host::entry_info(from).same_file(before)) {
    discard_stage(*stage);
    frame::report_error(run.out, util::format("ERROR: %s changed while it was copied, left for "
                                              "the next run",
                                              name.c_str()));
    return;
  }
  if (!write_mark(*stage, {from, before}))
    drop_and_fail(run, *stage, std::string(frame::kCannotWrite) + run.cfg.work);
  if (!host::remove_file(from)) drop_and_fail(run, *stage, "Cannot delete " + run.cfg.file + name);
  // From here on the stage is the packet: a run killed now is completed by the next one.
  if (!host::sync_folder(file_dir))
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.file);
  move_into_work(run, *stage, names, work);
  if (!discard_stage(*stage))
    frame::report_error(run.out, "ERROR: Cannot delete " + run.cfg.work +
                                     stage->dir.substr(stage->dir.rfind('/') + 1));
}

bool same_folder(const std::string& a, const std::string& b) {
  host::EntryInfo x = host::entry_info(a);
  host::EntryInfo y = host::entry_info(b);
  return x.kind == host::EntryKind::kDirectory && y.kind == host::EntryKind::kDirectory &&
         x.device == y.device && x.inode == y.inode;
}

}  // namespace

void take_bare_packets(frame::Run& run, FolderNames& names, const std::string& work) {
  std::vector<host::DirEntry> packets = host::find_files(run.cfg.file, "*.PKT");
  if (packets.empty()) return;
  std::optional<std::string> file_dir =
      run.cfg.file.empty() ? std::optional<std::string>(".") : host::resolve_path(run.cfg.file);
  if (!file_dir || same_folder(*file_dir, work)) return;
  WorkInodes inodes;
  bool renamed = false;
  for (const host::DirEntry& entry : packets) {
    const std::string& name = entry.name;
    if (entry.symlink) {
      frame::report_error(run.out, util::format("ERROR: %s is a symbolic link, left alone",
                                                (run.cfg.file + name).c_str()));
      continue;
    }
    std::string from = host::entry_path(*file_dir, name);
    host::EntryInfo before = host::entry_info(from);
    if (before.kind != host::EntryKind::kRegular) continue;  // gone since the listing
    if (before.links > 1 && inodes.holds(work, before)) {
      // A killed move left the packet under both names: the one in FILE goes.
      if (!host::remove_file(from))
        frame::fatal_error(run.out, "Cannot delete " + run.cfg.file + name);
      renamed = true;
      continue;
    }
    std::optional<std::string> target = move_file_into_work(from, name, names, work);
    if (target) {
      renamed = true;
      log_renamed(run, name, *target);
      continue;
    }
    if (errno != EXDEV)
      frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.work + name);
    copy_into_work(run, names, work, *file_dir, from, before, name);
  }
  // The renames are on disk before any of the packets is tossed and deleted.
  if (renamed && !host::sync_folder(work))
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.work);
  if (renamed && !host::sync_folder(*file_dir))
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.file);
}

}  // namespace marlvex::import
