/*
 * Carries the files of an unpacked bundle from a stage folder into WORK in steps that a later run
 * can take up again. The order matters: the stage is made, its mark is written once the files are
 * there, the files are moved, and the stage is discarded last. The mark holds the bundle's path
 * and identity, and resume_stages compares it with what lies at that path now to choose between
 * moving the files and dropping them. The moves share one FolderNames set, which supplies the
 * names to avoid and grows with each file moved.
 */
#include "import/stage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "config/fields.h"
#include "frame/output.h"
#include "host/file.h"
#include "util/format.h"

namespace marlvex::import {

namespace {

constexpr std::string_view kMarkHead = "marlvex unpack\n";
constexpr std::string_view kMarkTail = "\nend\n";
// Fresh names tried for one file before WORK counts as full.
constexpr int kFreshTries = 1000;

std::string last_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Parses an unsigned decimal number ending at the separator.
bool take_number(std::string_view& s, char sep, std::uint64_t& value) {
  std::size_t end = s.find(sep);
  if (end == std::string_view::npos || end == 0 || end > 20) return false;
  value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  s.remove_prefix(end + 1);
  return true;
}

}  // namespace

// The listing is made once and kept, so files moved into WORK later are not in it. A folder that
// cannot be listed counts as empty. Device and inode are compared together, since an inode number
// is unique only within its file system.
bool WorkInodes::holds(const std::string& work, const host::EntryInfo& file) {
  if (!listed_) {
    listed_ = true;
    for (const std::string& name : host::folder_names(work).value_or(std::vector<std::string>{})) {
      host::EntryInfo e = host::entry_info(host::entry_path(work, name));
      if (e.kind == host::EntryKind::kRegular) inodes_.insert({e.device, e.inode});
    }
  }
  return inodes_.count({file.device, file.inode}) != 0;
}

// The set is only a first guess at what is free; the move itself decides, as it fails with EEXIST
// rather than replace. Any other error ends the tries at once with errno left for the caller.
std::optional<std::string> move_file_into_work(const std::string& from, const std::string& name,
                                               FolderNames& names, const std::string& work) {
  std::string target = names.taken(name) ? names.fresh_name(name) : name;
  for (int tries = 0; tries < kFreshTries; ++tries) {
    if (host::move_no_replace(from, host::entry_path(work, target))) {
      names.add(target);
      return target;
    }
    if (errno != EEXIST) return std::nullopt;
    // Taken since the listing (by another program): another name.
    names.add(target);
    target = names.fresh_name(name);
  }
  errno = EEXIST;
  return std::nullopt;
}

// Seeding from the clock makes runs started at different seconds begin at different names; the
// cast keeps the low 32 bits.
FolderNames::FolderNames()
    : next_(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count())) {}

FolderNames::FolderNames(const std::vector<std::string>& names) : FolderNames() {
  for (const std::string& n : names) add(n);
}

bool FolderNames::taken(std::string_view name) const {
  return upper_.count(config::upper(name)) != 0;
}

void FolderNames::add(std::string_view name) { upper_.insert(config::upper(name)); }

// Counts up until a name is free: with next_ at 6b29cb27 and that .PKT taken, the result is
// "6b29cb28.PKT". A name without a dot gives no extension. The result is not entered in the set;
// the caller adds it.
std::string FolderNames::fresh_name(std::string_view like) {
  std::size_t dot = like.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(like.substr(dot));
  for (;;) {
    std::string candidate = util::format("%08" PRIx32, next_++) + ext;
    if (!taken(candidate)) return candidate;
  }
}

// The path's length in bytes precedes it, so a path with blanks or line ends is still read back
// whole: "/in/a.mo0" is written after a 9.
std::string encode_mark(const BundleMark& mark) {
  const host::EntryInfo& id = mark.identity;
  std::string s(kMarkHead);
  s += util::format("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %zu\n", id.device,
                    id.inode, id.size, id.mtime_sec, id.mtime_nsec, mark.path.size());
  s += mark.path;
  s += kMarkTail;
  return s;
}

std::optional<BundleMark> decode_mark(std::span<const std::uint8_t> bytes) {
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (s.substr(0, kMarkHead.size()) != kMarkHead) return std::nullopt;
  s.remove_prefix(kMarkHead.size());
  std::uint64_t f[6];
  for (int i = 0; i < 6; ++i)
    if (!take_number(s, i < 5 ? ' ' : '\n', f[i])) return std::nullopt;
  // What remains must be exactly the path and the tail: for a path of 9 bytes, 14 in all. A mark
  // cut short or with bytes added is refused.
  if (s.size() != f[5] + kMarkTail.size() || s.substr(f[5]) != kMarkTail) return std::nullopt;
  BundleMark mark;
  mark.path = std::string(s.substr(0, f[5]));
  mark.identity.kind = host::EntryKind::kRegular;
  mark.identity.device = f[0];
  mark.identity.inode = f[1];
  mark.identity.size = f[2];
  mark.identity.mtime_sec = static_cast<std::int64_t>(f[3]);
  mark.identity.mtime_nsec = static_cast<std::int64_t>(f[4]);
  return mark;
}

std::optional<Stage> make_stage(const std::string& work) {
  auto dir = host::make_private_folder(work.empty() ? "." : work, kStagePrefix);
  if (!dir) return std::nullopt;
  Stage stage{*dir};
  if (!host::make_directory(stage.out())) {
    // The clean-up may change errno, so the cause of the failure is kept for the caller.
    int e = errno;
    host::remove_tree(stage.dir);
    errno = e;
    return std::nullopt;
  }
  return stage;
}

bool write_mark(const Stage& stage, const BundleMark& mark) {
  std::string text = encode_mark(mark);
  // Written under another name and then renamed, so the name that read_mark looks for appears only
  // after the whole text was written. A leftover ".part" counts as no mark.
  std::string part = stage.mark() + ".part";
  if (!host::write_new_file(
          part, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size())))
    return false;
  if (!host::move_no_replace(part, stage.mark())) return false;
  // The files that the unarchiver wrote go on disk with the mark: the bundle
  // is removed only after this.
  return host::sync_folder(stage.dir) && host::sync_file_system(stage.dir);
}

std::optional<BundleMark> read_mark(const Stage& stage) {
  if (host::entry_info(stage.mark()).kind != host::EntryKind::kRegular) return std::nullopt;
  auto bytes = host::read_file(stage.mark());
  if (!bytes) return std::nullopt;
  return decode_mark(*bytes);
}

bool discard_stage(const Stage& stage) { return host::remove_tree(stage.dir); }

namespace {

void move_files(frame::Run& run, const Stage& stage, FolderNames& names, const std::string& work,
                bool resumed) {
  // A stage that cannot be read stays as it is, for the next run.
  std::optional<std::vector<std::string>> listing = host::folder_names(stage.out());
  if (!listing) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + stage.out());
  std::vector<std::string>& files = *listing;
  // Sorted, so that the order of moves and of fresh names does not depend on the folder's listing.
  std::sort(files.begin(), files.end());
  WorkInodes inodes;
  bool moved = false;
  for (const std::string& name : files) {
    std::string from = stage.out() + name;
    host::EntryInfo info = host::entry_info(from);
    if (info.kind != host::EntryKind::kRegular) {
      frame::report_error(
          run.out,
          util::format("ERROR: %s of the bundle is no plain file, left out", name.c_str()));
      continue;
    }
    // Only a resumed stage can hold a file that a killed move had already linked into WORK. The
    // link count is asked first, so WORK is listed only when a file has a second name.
    if (resumed && info.links > 1 && inodes.holds(work, info)) {
      // Already in WORK by a hard link: only the stage's name goes.
      host::remove_tree(from);
      continue;
    }
    std::optional<std::string> target = move_file_into_work(from, name, names, work);
    if (!target)
      frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.work + name);
    moved = true;
    if (*target != name) {
      frame::log_new_line(run.out);
      frame::log_write(run.out, "Renamed  : " + name + " to " + *target);
    }
  }
  // The moves are on disk before the mark goes with the stage.
  if (moved && !host::sync_folder(work))
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.work);
}

}  // namespace

void move_into_work(frame::Run& run, const Stage& stage, FolderNames& names,
                    const std::string& work) {
  move_files(run, stage, names, work, false);
}

void resume_stages(frame::Run& run, FolderNames& names, const std::vector<std::string>& listing,
                   const std::string& work) {
  std::vector<std::string> stages;
  for (const std::string& name : listing)
    if (name.rfind(kStagePrefix, 0) == 0 &&
        host::entry_info(host::entry_path(work, name)).kind == host::EntryKind::kDirectory)
      stages.push_back(name);
  std::sort(stages.begin(), stages.end());
  for (const std::string& name : stages) {
    Stage stage{host::entry_path(work, name)};
    std::optional<BundleMark> mark = read_mark(stage);
    // No whole mark: the bundle was not removed. Its bundle still there as
    // it was: it is unpacked again. Either way the stage's files are not
    // needed.
    if (mark && !host::entry_info(mark->path).same_file(mark->identity)) {
      move_files(run, stage, names, work, true);
      frame::log_new_line(run.out);
      frame::log_write(run.out, "Resumed  : " + last_part(mark->path));
    }
    if (!discard_stage(stage))
      frame::report_error(run.out, "ERROR: Cannot delete " + run.cfg.work + name);
  }
}

}  // namespace marlvex::import
