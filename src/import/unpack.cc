#include "import/unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/fields.h"
#include "frame/window.h"
#include "frame/output.h"
#include "host/child.h"
#include "host/dir.h"
#include "host/entries.h"
#include "host/file.h"
#include "host/path.h"
#include "import/bare_packets.h"
#include "import/stage.h"
#include "util/format.h"

namespace marlvex::import {

namespace {

constexpr std::size_t kBundleNameChars = 8;
constexpr std::size_t kCopyChunk = 16384;
// The last character of an extension when a name is taken in BAD.
constexpr std::string_view kExtensionDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kFreshBadNames = 100;

bool names_differences(std::uint16_t first, std::uint16_t second, const config::FtnAddress& node,
                       const config::FtnAddress& own) {
  return first == static_cast<std::uint16_t>(node.net - own.net) &&
         second == static_cast<std::uint16_t>(node.node - own.node);
}

// The host form of a directory for the archiver's argument list.
std::string host_directory(frame::Run& run, const std::string& dir) {
  if (dir.empty()) return ".";
  auto host = host::resolve_path(dir);
  if (!host) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + dir);
  return *host;
}

// A symbolic link in FILE, WORK or BAD is never followed: the entry is left
// as it is and said so.
void report_link(frame::Run& run, const std::string& path) {
  frame::report_error(run.out,
                      util::format("ERROR: %s is a symbolic link, left alone", path.c_str()));
}

// What this run knows of WORK: its host path and its names, from one listing.
struct WorkFolder {
  std::optional<std::string> host;
  FolderNames names;
};

struct UnpackResult {
  bool started = false;
  int error = 0;
  int exit_code = 0;
};

UnpackResult run_unarchiver(frame::Run& run, config::Compress type, const UnpackCommand& cmd) {
  const std::string& program = unpack_program(run.cfg, type);
  UnpackResult r;
  if (cmd.title != nullptr) {
    frame::WindowResult w = frame::run_program_in_window(run, cmd.title, program, cmd.args);
    r.started = w.started;
    r.error = w.error;
    r.exit_code = w.exit_code;
  } else {
    frame::print(run.out, "Executing: LZH E\n");
    run.out.console.flush();
    host::ChildResult c = host::run_child(program, cmd.args);
    r.started = c.started;
    r.error = c.error;
    r.exit_code = c.exit_code;
  }
  return r;
}

// Discards the stage and ends the run with the fatal error, the system's
// text being that of the failure before the discard.
[[noreturn]] void discard_and_fail(frame::Run& run, const Stage& stage, const std::string& text) {
  int e = errno;
  discard_stage(stage);
  errno = e;
  frame::fatal_error(run.out, text);
}

// The unarchiver succeeded: the bundle goes, and only then its files come
// into WORK. A bundle that cannot be removed would be unpacked again by
// every later run, so its files are dropped and the run ends.
void take_in(frame::Run& run, WorkFolder& work, const Stage& stage, const std::string& bundle,
             const std::string& bundle_host, const host::EntryInfo& before,
             const std::string& file_name) {
  if (!host::entry_info(bundle_host).same_file(before)) {
    discard_stage(stage);
    frame::report_error(run.out, util::format("ERROR: %s changed while it was unpacked, left for "
                                              "the next run",
                                              file_name.c_str()));
    return;
  }
  if (!write_mark(stage, {bundle_host, before}))
    discard_and_fail(run, stage, std::string(frame::kCannotWrite) + run.cfg.work);
  if (!host::remove_file(bundle_host)) discard_and_fail(run, stage, "Cannot delete " + bundle);
  // From here on the stage is the bundle: a run killed now is completed by the next one.
  if (!host::sync_folder(host_directory(run, run.cfg.file)))
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.file);
  move_into_work(run, stage, work.names, *work.host);
  if (!discard_stage(stage))
    frame::report_error(run.out, "ERROR: Cannot delete " + run.cfg.work +
                                     stage.dir.substr(stage.dir.rfind('/') + 1));
}

// Unpacks one bundle with the unarchiver of the type; true when the bundle
// is done with for this run (unpacked and deleted, moved to BAD, or left
// for the next run), false when the next node may try it.
bool unpack_bundle(frame::Run& run, WorkFolder& work, config::Compress type,
                   const std::string& file_name) {
  std::string bundle = run.cfg.file + file_name;
  std::string bundle_host = host::resolve_path(bundle).value_or(bundle);
  host::EntryInfo before = host::entry_info(bundle_host);
  if (before.kind == host::EntryKind::kSymlink) {
    report_link(run, bundle);
    return true;
  }
  if (before.kind != host::EntryKind::kRegular) return true;  // gone since the listing
  if (!work.host) work.host = host_directory(run, run.cfg.work);
  std::optional<Stage> stage = make_stage(*work.host);
  if (!stage) frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.work);
  UnpackCommand cmd = unpack_command(type, bundle_host, stage->out());
  frame::log_new_line(run.out);
  frame::log_write(run.out, cmd.log_label);
  UnpackResult r = run_unarchiver(run, type, cmd);
  frame::log_write(run.out, file_name);
  if (r.started && r.exit_code == 0) {
    take_in(run, work, *stage, bundle, bundle_host, before, file_name);
    return true;
  }
  discard_stage(*stage);
  if (!r.started) {
    frame::report_error(run.out, "ERROR: Cannot execute external program! \n" +
                                     host::program_places(unpack_program(run.cfg, type)));
    std::fprintf(stderr, "Reason: %s\n", std::strerror(r.error));
    return false;
  }
  frame::report_error(run.out,
                      util::format("ERROR: Called program has returned exit code %d", r.exit_code));
  if (run.cfg.bad.empty()) return false;
  std::string moved_as;
  if (move_to_bad(run, bundle, file_name, &moved_as)) {
    std::string report = util::format("File %s has been moved to BAD directory", file_name.c_str());
    if (moved_as != file_name) report += " as " + moved_as;
    frame::report_error(run.out, report);
    return true;
  }
  frame::report_error(
      run.out, util::format("ERROR: Unable to move file %s to BAD directory", file_name.c_str()));
  return false;
}

// The names a bundle may take in BAD: its own, then its extension's last
// character counted through digits and letters, then fresh names.
std::vector<std::string> bad_names(const std::string& file_name, FolderNames& names) {
  std::vector<std::string> out{file_name};
  std::size_t dot = file_name.rfind('.');
  std::string stem = dot == std::string::npos ? file_name + "." : file_name.substr(0, dot + 1);
  std::string ext = dot == std::string::npos ? "" : file_name.substr(dot + 1);
  std::string head = ext.empty() ? "" : ext.substr(0, ext.size() - 1);
  for (char c : kExtensionDigits) {
    std::string candidate = stem + head + c;
    if (config::upper(candidate) != config::upper(file_name)) out.push_back(candidate);
  }
  for (int i = 0; i < kFreshBadNames; ++i) out.push_back(names.fresh_name(file_name));
  return out;
}

}  // namespace

std::uint16_t hex4_value(std::string_view four) {
  std::uint16_t sum = 0;
  std::uint16_t weight = 1;
  for (std::size_t k = 0; k < 4; ++k, weight = static_cast<std::uint16_t>(weight * 16)) {
    std::size_t i = 3 - k;
    unsigned char c = i < four.size() ? static_cast<unsigned char>(four[i]) : 0;
    int v = 0;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    sum = static_cast<std::uint16_t>(sum + v * weight);
  }
  return sum;
}

bool bundle_from_node(const config::Config& cfg, int node_index, std::string_view name8) {
  const config::NodeEntry& node = cfg.nodes[node_index];
  if (node_index == 0 && cfg.origin.point != 0) {
    return name8.size() == kBundleNameChars &&
           config::upper(name8) == config::upper(util::format("P%07x", cfg.origin.point));
  }
  std::string name = config::upper(name8.substr(0, kBundleNameChars));
  std::uint16_t first = hex4_value(std::string_view(name).substr(0, 4));
  std::uint16_t second = hex4_value(name.size() > 4 ? std::string_view(name).substr(4) : "");
  if (node.use_aka == 0) return names_differences(first, second, node.address, cfg.origin);
  bool any_aka = false;
  for (const config::AkaEntry& aka : cfg.akas) {
    if (aka.number != node.use_aka) continue;
    any_aka = true;
    if (names_differences(first, second, node.address, aka.address)) return true;
  }
  return !any_aka && names_differences(first, second, node.address, cfg.origin);
}

UnpackCommand unpack_command(config::Compress type, const std::string& bundle,
                             const std::string& work) {
  switch (type) {
    case config::Compress::kArc:
      return {"UNARC    : ", " Executing: PKXARC -R ", {"-R", bundle, work}};
    case config::Compress::kArj:
      return {"UNARJ    : ", " Executing: ARJ E -U ", {"E", "-U", bundle, work}};
    case config::Compress::kLzh:
      return {"UNLZH    : ", nullptr, {"E", bundle, work}};
    case config::Compress::kZip:
      break;
  }
  return {"UNZIP    : ", " Executing: PKUNZIP -M ", {"-O", bundle, work}};
}

const std::string& unpack_program(const config::Config& cfg, config::Compress type) {
  switch (type) {
    case config::Compress::kArc:
      return cfg.unarc;
    case config::Compress::kArj:
      return cfg.unarj;
    case config::Compress::kLzh:
      return cfg.unlzh;
    case config::Compress::kZip:
      break;
  }
  return cfg.unzip;
}

std::optional<config::Compress> archive_type(std::span<const std::uint8_t> head) {
  auto starts = [&](std::initializer_list<std::uint8_t> sig, std::size_t at = 0) {
    if (head.size() < at + sig.size()) return false;
    std::size_t i = at;
    for (std::uint8_t b : sig)
      if (head[i++] != b) return false;
    return true;
  };
  if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6})) return config::Compress::kZip;
  if (starts({0x60, 0xEA})) return config::Compress::kArj;
  // LZH: a header size and checksum, then the method "-lh?-" or "-lz?-".
  if (head.size() >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') &&
      head[6] == '-')
    return config::Compress::kLzh;
  // ARC: the marker byte and a method from 1 to 11 (0 is the end of an empty archive).
  if (head.size() >= 2 && head[0] == 0x1A && head[1] >= 1 && head[1] <= 11)
    return config::Compress::kArc;
  return std::nullopt;
}

bool clock_named_bundle(std::string_view name) {
  if (name.size() != 12 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

namespace {

// A clock-named bundle of no node's name: unpacked by the archiver that its
// content shows, or left where it is.
void unpack_by_content(frame::Run& run, WorkFolder& work, const std::string& file_name) {
  std::uint8_t head[8] = {};
  std::size_t n = 0;
  if (host::File f = host::File::open(run.cfg.file + file_name, "rb")) n = f.read(head);
  std::optional<config::Compress> type = archive_type(std::span<const std::uint8_t>(head, n));
  if (!type) {
    frame::report_error(run.out, util::format("ERROR: %s is no archive of a known type, left in place",
                                              file_name.c_str()));
    return;
  }
  unpack_bundle(run, work, *type, file_name);
}

// WORK as this run finds it: its names from one listing, the links among its
// packets said once, and what killed runs left half done completed.
WorkFolder open_work(frame::Run& run) {
  WorkFolder work;
  work.host = run.cfg.work.empty() ? std::optional<std::string>(std::string("."))
                                   : host::resolve_path(run.cfg.work);
  if (!work.host) return work;  // an unmapped drive is fatal once a bundle needs it
  std::vector<std::string> listing =
      host::folder_names(*work.host).value_or(std::vector<std::string>{});
  std::sort(listing.begin(), listing.end());
  work.names = FolderNames(listing);
  for (const std::string& name : listing)
    if (host::dos_wildcard_match(name, "*.PKT") &&
        host::entry_info(host::entry_path(*work.host, name)).kind == host::EntryKind::kSymlink)
      report_link(run, run.cfg.work + name);
  resume_stages(run, work.names, listing, *work.host);
  return work;
}

}  // namespace

int unpack_bundles(frame::Run& run) {
  WorkFolder work = open_work(run);
  for (const char* day : kDayCodes) {
    std::string pattern = std::string("*.") + day + "?";
    for (const host::DirEntry& entry : host::find_files(run.cfg.file, pattern)) {
      std::string name8 = config::upper(std::string_view(entry.name).substr(0, kBundleNameChars));
      bool named = false;
      for (int i = 0; i < run.cfg.node_count(); ++i) {
        if (!bundle_from_node(run.cfg, i, name8)) continue;
        named = true;
        if (entry.symlink) {
          report_link(run, run.cfg.file + entry.name);
          break;
        }
        if (unpack_bundle(run, work, run.cfg.nodes[i].compress, entry.name)) break;
      }
      if (named || !clock_named_bundle(entry.name)) continue;
      if (entry.symlink) {
        report_link(run, run.cfg.file + entry.name);
        continue;
      }
      unpack_by_content(run, work, entry.name);
    }
  }
  // binkd leaves a link's netmail in FILE as a packet of its own.
  if (run.cfg.interface == config::Interface::kBinkley &&
      !host::find_files(run.cfg.file, "*.PKT").empty()) {
    if (!work.host) work.host = host_directory(run, run.cfg.work);
    take_bare_packets(run, work.names, *work.host);
  }
  return 0;
}

int move_to_bad(frame::Run& run, const std::string& bundle_path, const std::string& file_name,
                std::string* moved_as) {
  std::string bundle_host = host::resolve_path(bundle_path).value_or(bundle_path);
  if (host::entry_info(bundle_host).kind == host::EntryKind::kSymlink) {
    report_link(run, bundle_path);
    return 0;
  }
  std::string bad = host_directory(run, run.cfg.bad);
  // BAD naming the FILE directory itself would only give the bundle another name there.
  std::size_t slash = bundle_host.rfind('/');
  std::string file_dir = slash == std::string::npos ? "." : bundle_host.substr(0, slash + 1);
  host::EntryInfo bad_info = host::entry_info(bad);
  host::EntryInfo file_info = host::entry_info(file_dir);
  if (bad_info.kind == host::EntryKind::kDirectory && bad_info.device == file_info.device &&
      bad_info.inode == file_info.inode)
    return 0;
  FolderNames names(host::folder_names(bad).value_or(std::vector<std::string>{}));
  for (const std::string& candidate : bad_names(file_name, names)) {
    std::string target = host::entry_path(bad, candidate);
    if (names.taken(candidate)) {
      if (host::entry_info(target).kind == host::EntryKind::kSymlink)
        report_link(run, run.cfg.bad + candidate);
      continue;
    }
    switch (host::copy_to_new_file(bundle_host, target, kCopyChunk)) {
      case host::CopyResult::kTargetExists:
        names.add(candidate);
        continue;
      case host::CopyResult::kSourceOpen:
        frame::fatal_error(run.out, std::string(frame::kCannotOpen) + bundle_path);
      case host::CopyResult::kTargetOpen:
        frame::fatal_error(run.out, std::string(frame::kCannotOpen) + run.cfg.bad + candidate);
      case host::CopyResult::kWrite:
        return 0;
      case host::CopyResult::kDone:
        break;
    }
    // Only a whole copy lets the bundle go; one that cannot go takes its copy back.
    if (!host::remove_file(bundle_host)) {
      host::remove_file(target);
      return 0;
    }
    if (moved_as != nullptr) *moved_as = candidate;
    return 1;
  }
  return 0;
}

}  // namespace marlvex::import
