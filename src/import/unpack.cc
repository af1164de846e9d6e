#include "import/unpack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/fields.h"
#include "export/window.h"
#include "frame/output.h"
#include "host/child.h"
#include "host/dir.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"

namespace marlvex::import {

namespace {

constexpr std::size_t kBundleNameChars = 8;
constexpr std::size_t kCopyChunk = 16384;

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

struct UnpackResult {
  bool started = false;
  int error = 0;
  int exit_code = 0;
};

UnpackResult run_unarchiver(frame::Run& run, config::Compress type, const UnpackCommand& cmd) {
  const std::string& program = unpack_program(run.cfg, type);
  UnpackResult r;
  if (cmd.title != nullptr) {
    export_::WindowResult w = export_::run_program_in_window(run, cmd.title, program, cmd.args);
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

// Unpacks one bundle with the unarchiver of the type; true when the bundle
// has left the FILE directory (unpacked and deleted, or moved to BAD).
bool unpack_bundle(frame::Run& run, config::Compress type, const std::string& file_name) {
  std::string bundle = run.cfg.file + file_name;
  std::string bundle_host = host::resolve_path(bundle).value_or(bundle);
  std::string work = host_directory(run, run.cfg.work);
  UnpackCommand cmd = unpack_command(type, bundle_host, work);
  frame::log_new_line(run.out);
  frame::log_write(run.out, cmd.log_label);
  UnpackResult r = run_unarchiver(run, type, cmd);
  frame::log_write(run.out, file_name);
  if (!r.started) {
    frame::report_error(run.out, "ERROR: Cannot execute external program! ");
    std::fprintf(stderr, "Reason: %s\n", std::strerror(r.error));
    return false;
  }
  if (r.exit_code == 0) {
    if (!host::remove_file(bundle)) frame::report_error(run.out, "ERROR: Cannot delete " + bundle);
    return true;
  }
  frame::report_error(run.out,
                      util::format("ERROR: Called program has returned exit code %d", r.exit_code));
  if (run.cfg.bad.empty()) return false;
  if (move_to_bad(run, bundle, file_name)) {
    frame::report_error(run.out,
                        util::format("File %s has been moved to BAD directory", file_name.c_str()));
    return true;
  }
  frame::report_error(
      run.out, util::format("ERROR: Unable to move file %s to BAD directory", file_name.c_str()));
  return false;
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
void unpack_by_content(frame::Run& run, const std::string& file_name) {
  std::uint8_t head[8] = {};
  std::size_t n = 0;
  if (host::File f = host::File::open(run.cfg.file + file_name, "rb")) n = f.read(head);
  std::optional<config::Compress> type = archive_type(std::span<const std::uint8_t>(head, n));
  if (!type) {
    frame::report_error(run.out, util::format("ERROR: %s is no archive of a known type, left in place",
                                              file_name.c_str()));
    return;
  }
  unpack_bundle(run, *type, file_name);
}

}  // namespace

int unpack_bundles(frame::Run& run) {
  for (const char* day : kDayCodes) {
    std::string pattern = std::string("*.") + day + "?";
    for (const host::DirEntry& entry : host::find_files(run.cfg.file, pattern)) {
      std::string name8 = config::upper(std::string_view(entry.name).substr(0, kBundleNameChars));
      bool named = false;
      for (int i = 0; i < run.cfg.node_count(); ++i) {
        if (!bundle_from_node(run.cfg, i, name8)) continue;
        named = true;
        if (unpack_bundle(run, run.cfg.nodes[i].compress, entry.name)) break;
      }
      if (!named && clock_named_bundle(entry.name)) unpack_by_content(run, entry.name);
    }
  }
  return 0;
}

int move_to_bad(frame::Run& run, const std::string& bundle_path, const std::string& file_name) {
  std::string target = run.cfg.bad + file_name;
  // BAD naming the FILE directory itself would truncate the bundle it copies.
  if (host::resolve_path(target) == host::resolve_path(bundle_path)) return 0;
  host::File in = frame::open_file(run.out, bundle_path, "rb");
  host::File out = frame::open_file(run.out, target, "wb");
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (;;) {
    std::size_t n = in.read(buffer);
    if (n == 0) break;
    if (!out.write(std::span<const std::uint8_t>(buffer.data(), n))) return 0;
  }
  bool copied = in.tell() == in.size() && out.sync();
  in.close();
  out.close();
  if (!copied) return 0;
  return host::remove_file(bundle_path) ? 1 : 0;
}

}  // namespace marlvex::import
