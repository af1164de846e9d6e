/*
 * Packs each node's open packet of one kind into an archive in the packet directory and leaves
 * word of it for the configured mailer. bundle_packets drives the rest: it names the bundle, ends
 * the packet, runs the node's archiver and then writes a flow entry or a file attach. The packet
 * slots and the configured nodes share one index, which is how a packet finds its node. An
 * archiver that cannot start or returns a nonzero code is a fatal error, raised before the mailer
 * is told.
 */
#include "export/bundle.h"

#include <algorithm>
#include <cerrno>

#include "export/window.h"
#include "host/child.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"

namespace marlvex::export_ {

namespace {

// How each COMPRESS type packs: the log label, the program setting, the
// option that moves the packet into the bundle, and the window title (the
// titles are fixed, whatever programs are configured; LZH runs without one).
struct Packer {
  const char* label;
  // A pointer to member, so that the fixed table can name a setting whose value is read from the
  // run's own configuration in pack().
  const std::string config::Config::*program;
  const char* option;
  const char* title;
};

const Packer& packer_for(config::Compress type) {
  static const Packer kZip{"ZIP      : ", &config::Config::zip, "-M", " Executing: PKZIP -M "};
  static const Packer kArc{"ARC      : ", &config::Config::arc, "-M", " Executing: PKARC -M "};
  static const Packer kArj{"ARJ      : ", &config::Config::arj, "M", " Executing: ARJ M "};
  static const Packer kLzh{"LZH      : ", &config::Config::lzh, "M", nullptr};
  switch (type) {
    case config::Compress::kArc:
      return kArc;
    case config::Compress::kArj:
      return kArj;
    case config::Compress::kLzh:
      return kLzh;
    // Leaves the switch for the return below, so a value that matches no case is packed as ZIP
    // too.
    case config::Compress::kZip:
      break;
  }
  return kZip;
}

// The host form of a path handed to an archiver. A relative path that would
// start with "-" gets "./" before it, so that no archiver takes it for an option.
std::string archiver_path(frame::Run& run, const std::string& path) {
  auto host = host::resolve_path(path);
  if (!host) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + path);
  if (!host->empty() && (*host)[0] == '-') return "./" + *host;
  return *host;
}

// Both ways of running the archiver end in a WindowResult, so the caller checks them alike. A
// packer without a title runs as a plain child after a line on the output.
WindowResult pack(frame::Run& run, const Packer& packer, const std::string& bundle_path,
                  const std::string& packet_path) {
  const std::string& program = run.cfg.*packer.program;
  std::vector<std::string> args{packer.option, archiver_path(run, bundle_path),
                                archiver_path(run, packet_path)};
  if (packer.title != nullptr) return run_program_in_window(run, packer.title, program, args);
  frame::print(run.out, "Executing: LZH M\r\n");
  host::ChildResult child = host::run_child(program, args);
  WindowResult result;
  result.started = child.started;
  result.error = child.error;
  result.exit_code = child.started ? child.exit_code : -1;
  return result;
}

bool packet_open(const PacketSlot& slot, PacketKind kind) {
  return kind == PacketKind::kExport ? slot.export_open : slot.forward_open;
}

}  // namespace

// The first rule that applies wins: our own point, the node's AKA, the node's point, the main
// address. The index returned beside the name is that of the AKA used, or -1.
BundleName bundle_name(const config::Config& cfg, const config::NodeEntry& node,
                       const std::string& day_code) {
  auto point_name = [&](std::uint16_t point) {
    return util::format("P%07x.%s0", unsigned{point}, day_code.c_str());
  };
  auto difference_name = [&](const config::FtnAddress& from) {
    // Unsigned 16-bit differences: 0 - 1 gives ffff.
    auto net = static_cast<std::uint16_t>(from.net - node.address.net);
    // The subtraction is done in int, so the cast keeps the name at eight digits: 5 - 7 gives
    // fffe, not fffffffe.
    auto num = static_cast<std::uint16_t>(from.node - node.address.node);
    return util::format("%04x%04x.%s0", unsigned{net}, unsigned{num}, day_code.c_str());
  };
  if (cfg.origin.point != 0) return {point_name(cfg.origin.point), -1};
  if (node.use_aka != 0) {
    // An AKA number that is not configured falls through to the rules below.
    if (const config::AkaEntry* aka = cfg.aka_by_number(node.use_aka))
      return {difference_name(aka->address), static_cast<int>(aka - cfg.akas.data())};
  }
  if (node.address.point != 0) return {point_name(node.address.point), -1};
  return {difference_name(cfg.origin), -1};
}

// Tries the last character from 0 to 9 and takes the first name not on disk. With all ten taken it
// returns the one ending in 0, although that file exists. The name must not be empty.
std::string free_bundle_name(const std::string& packet_dir, std::string name) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    name.back() = digit;
    if (!host::file_exists(packet_dir + name)) return name;
  }
  name.back() = '0';
  return name;
}

void bundle_packets(frame::Run& run, PacketState& state, netmail::MsgFolder& folder,
                    PacketKind kind) {
  const int nodes = std::min(run.cfg.node_count(), static_cast<int>(state.slots.size()));
  for (int i = 0; i < nodes; ++i) {
    const PacketSlot& slot = state.slots[i];
    if (!packet_open(slot, kind)) continue;
    const config::NodeEntry& node = run.cfg.nodes[i];
    BundleName bundle = bundle_name(run.cfg, node, state.day_code);
    std::string name = free_bundle_name(run.cfg.packet, bundle.name);
    std::string bundle_path = run.cfg.packet + name;
    // Must come before pack(), which hands the finished packet file to the archiver.
    end_packet(run, state, i, kind);
    std::string packet_path =
        run.cfg.packet + (kind == PacketKind::kExport ? slot.export_name : slot.forward_name);

    const Packer& packer = packer_for(node.compress);
    frame::log_new_line(run.out);
    frame::log_write(run.out, packer.label);
    WindowResult result = pack(run, packer, bundle_path, packet_path);
    frame::log_write(run.out, name);
    // Tested before the exit code, which is -1 for a program that never started.
    if (!result.started) {
      errno = result.error;
      frame::fatal_error(run.out, "ERROR: Cannot execute external program! ",
                         frame::SystemError::kReason);
    }
    if (result.exit_code != 0)
      frame::fatal_error(
          run.out,
          util::format("ERROR: Called program has returned exit code %d", result.exit_code),
          frame::SystemError::kNone);

    switch (run.cfg.interface) {
      case config::Interface::kBinkley:
        write_flow_entry(run, name, i);
        break;
      case config::Interface::kFrontDoor:
        // The attach message is written before the semaphores that call for a rescan.
        write_file_attach(run, folder, mailer_path(run.cfg.packet, name), i, bundle.aka_index);
        create_rescan_semaphores(run);
        break;
      case config::Interface::kNone:
        break;
    }
  }
}

// Opening for writing is enough to create the files; nothing is put into them. The directory
// setting must end in its separator, as the name is appended directly.
void create_rescan_semaphores(frame::Run& run) {
  for (const char* name : {"FDRESCAN.NOW", "FMRESCAN.NOW"}) {
    host::File f = host::File::open(run.cfg.frontdoor + name, "wb");
  }
}

}  // namespace marlvex::export_
