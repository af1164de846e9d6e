#include "outbound/bundle.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "outbound/forward_record.h"
#include "frame/window.h"
#include "host/child.h"
#include "host/dir.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"

namespace marlvex::outbound {

namespace {

// How each COMPRESS type packs: the log label, the program setting, the
// option that moves the packet into the bundle, and the window title (the
// titles are fixed, whatever programs are configured; LZH runs without one).
struct Packer {
  const char* label;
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

frame::WindowResult pack(frame::Run& run, const Packer& packer, const std::string& bundle_path,
                  const std::string& packet_path) {
  const std::string& program = run.cfg.*packer.program;
  std::vector<std::string> args{packer.option, archiver_path(run, bundle_path),
                                archiver_path(run, packet_path)};
  if (packer.title != nullptr) return frame::run_program_in_window(run, packer.title, program, args);
  frame::print(run.out, "Executing: LZH M\r\n");
  host::ChildResult child = host::run_child(program, args);
  frame::WindowResult result;
  result.started = child.started;
  result.error = child.error;
  result.exit_code = child.started ? child.exit_code : -1;
  return result;
}

bool packet_open(const PacketSlot& slot, PacketKind kind) {
  return kind == PacketKind::kExport ? slot.export_open : slot.forward_open;
}

void note_bundle(frame::Run& run, const std::string& record_path, ForwardRecord& record,
                 const std::string& bundle) {
  record.bundle = bundle;
  if (!write_forward_record(record_path, record))
    frame::fatal_error(run.out, frame::kCannotWrite + record_path);
}

enum class CommittedPart { kReady, kNone, kDamaged };

// The packet of a record: kReady when it is there under its final name, or
// when its temporary file holds the committed part, which is then cut to
// it, ended with the terminator and renamed; kNone when neither file is
// there; kDamaged when the temporary file is shorter than the record says.
CommittedPart finish_committed_part(frame::Run& run, const std::string& packet_path,
                                    std::uint32_t length) {
  if (host::file_exists(packet_path)) return CommittedPart::kReady;
  const std::string temporary = temporary_packet_name(packet_path);
  if (!host::file_exists(temporary)) return CommittedPart::kNone;
  host::File f = host::File::open(temporary, "r+b");
  if (!f) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + temporary);
  if (length < kPacketHeaderSize || f.size() < static_cast<std::int64_t>(length))
    return CommittedPart::kDamaged;
  static constexpr std::uint8_t kTerminator[2] = {0, 0};
  bool ok = f.truncate(length) && f.seek(length) && f.write(kTerminator) && f.sync();
  ok = f.close() && ok;
  if (!ok || !host::rename_file(temporary, packet_path))
    frame::fatal_error(run.out, frame::kCannotWrite + packet_path);
  return CommittedPart::kReady;
}

// Whether the mailer has the bundle already: its line in the node's flow
// file. FrontDoor's file attaches are not looked for (the attach is written
// again); without an interface there is nothing to hand over.
bool handed_over(frame::Run& run, int node_index, const std::string& bundle) {
  switch (run.cfg.interface) {
    case config::Interface::kBinkley: {
      const std::string line = flow_line(run.cfg, bundle);
      FlowPlace place = flow_file_place(run.cfg, run.cfg.nodes[node_index]);
      std::optional<std::vector<std::uint8_t>> flow;
      if (place.error == outbound::PlaceError::kNone) flow = host::read_file(place.path);
      return flow &&
             std::search(flow->begin(), flow->end(), line.begin(), line.end()) != flow->end();
    }
    case config::Interface::kFrontDoor:
      return false;
    case config::Interface::kNone:
      break;
  }
  return true;
}

// The log line of a node whose files the mailer holds.
void log_busy(frame::Run& run, int node_index, const std::string& what) {
  const std::string text =
      "Busy     : " + config::address_text(run.cfg.nodes[node_index].address) + ", " + what;
  frame::log_new_line(run.out);
  frame::log_write(run.out, text);
  frame::print(run.out, "%s\n", text.c_str());
}

// An ended export packet that its busy node did not get: a record beside it
// says that it is owed, so that the next run bundles it.
void keep_for_later(frame::Run& run, int node_index, const std::string& packet_name) {
  const std::string packet_path = run.cfg.packet + packet_name;
  // The committed length is the ended packet without its terminator.
  const std::int64_t size = host::File::open(packet_path, "rb").size();
  ForwardRecord record{run.cfg.nodes[node_index].address, 0, ""};
  if (size >= static_cast<std::int64_t>(kPacketHeaderSize + 2) && size <= UINT32_MAX)
    record.length = static_cast<std::uint32_t>(size - 2);
  const std::string record_path = run.cfg.packet + forward_record_name(packet_name);
  if (record.length == 0 || !write_forward_record(record_path, record))
    frame::fatal_error(run.out, frame::kCannotWrite + record_path);
}

}  // namespace

NodeHold::NodeHold(frame::Run& run, int node_index) : run_(run) {
  if (run.cfg.interface != config::Interface::kBinkley) return;
  FlowPlace place = flow_file_place(run.cfg, run.cfg.nodes[node_index]);
  if (place.error != outbound::PlaceError::kNone)
    frame::fatal_error(run.out, std::string(frame::kCannotOpen) + run.cfg.packet,
                       frame::SystemError::kNone);
  flag_ = outbound::BusyFlag::take(place.where);
  switch (flag_.state()) {
    case outbound::BusyState::kHeld:
      break;
    case outbound::BusyState::kBusy:
      busy_ = true;
      return;
    case outbound::BusyState::kFailed:
    case outbound::BusyState::kNone:
      errno = flag_.error();
      frame::fatal_error(run.out, std::string(frame::kCannotOpen) + flag_.path());
  }
  earlier_ = std::move(run.out.on_fatal);
  run.out.on_fatal = [this] {
    flag_.release();
    if (earlier_) earlier_();
  };
  guarding_ = true;
}

NodeHold::~NodeHold() {
  if (guarding_) run_.out.on_fatal = std::move(earlier_);
}

BundleName bundle_name(const config::Config& cfg, const config::NodeEntry& node,
                       const std::string& day_code) {
  auto point_name = [&](std::uint16_t point) {
    return util::format("P%07x.%s0", unsigned{point}, day_code.c_str());
  };
  auto difference_name = [&](const config::FtnAddress& from) {
    // Unsigned 16-bit differences: 0 - 1 gives ffff.
    auto net = static_cast<std::uint16_t>(from.net - node.address.net);
    auto num = static_cast<std::uint16_t>(from.node - node.address.node);
    return util::format("%04x%04x.%s0", unsigned{net}, unsigned{num}, day_code.c_str());
  };
  if (cfg.origin.point != 0) return {point_name(cfg.origin.point), -1};
  if (node.use_aka != 0) {
    if (const config::AkaEntry* aka = cfg.aka_by_number(node.use_aka))
      return {difference_name(aka->address), static_cast<int>(aka - cfg.akas.data())};
  }
  if (node.address.point != 0) return {point_name(node.address.point), -1};
  return {difference_name(cfg.origin), -1};
}

std::string free_bundle_name(const std::string& packet_dir, std::string name) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    name.back() = digit;
    if (!host::file_exists(packet_dir + name)) return name;
  }
  name.back() = '0';
  return name;
}

void hand_over_bundle(frame::Run& run, outbound::MsgFolder& folder, int node_index,
                      const std::string& bundle, int aka_index) {
  switch (run.cfg.interface) {
    case config::Interface::kBinkley:
      write_flow_entry(run, bundle, node_index);
      break;
    case config::Interface::kFrontDoor:
      write_file_attach(run, folder, mailer_path(run.cfg.packet, bundle), node_index, aka_index);
      create_rescan_semaphores(run);
      break;
    case config::Interface::kNone:
      break;
  }
}

bool bundle_packet(frame::Run& run, outbound::MsgFolder& folder, int node_index,
                   const std::string& packet_name, const std::string& day_code,
                   const std::function<void(const std::string& bundle)>& before_packing) {
  const config::NodeEntry& node = run.cfg.nodes[node_index];
  // Held until the bundle is listed: the mailer never sees the flow file
  // half-done, and never a node whose files we are changing.
  NodeHold hold(run, node_index);
  if (hold.busy()) {
    log_busy(run, node_index, packet_name + " waits for the next run");
    return false;
  }
  BundleName bundle = bundle_name(run.cfg, node, day_code);
  std::string name = free_bundle_name(run.cfg.packet, bundle.name);
  if (before_packing) before_packing(name);

  const Packer& packer = packer_for(node.compress);
  frame::log_new_line(run.out);
  frame::log_write(run.out, packer.label);
  frame::WindowResult result = pack(run, packer, run.cfg.packet + name, run.cfg.packet + packet_name);
  frame::log_write(run.out, name);
  if (!result.started) {
    errno = result.error;
    frame::fatal_error(run.out,
                       "ERROR: Cannot execute external program! \n" +
                           host::program_places(run.cfg.*packer.program),
                       frame::SystemError::kReason);
  }
  if (result.exit_code != 0)
    frame::fatal_error(
        run.out, util::format("ERROR: Called program has returned exit code %d", result.exit_code),
        frame::SystemError::kNone);
  hand_over_bundle(run, folder, node_index, name, bundle.aka_index);
  return true;
}

void bundle_packets(frame::Run& run, PacketState& state, outbound::MsgFolder& folder,
                    PacketKind kind) {
  const int nodes = std::min(run.cfg.node_count(), static_cast<int>(state.slots.size()));
  for (int i = 0; i < nodes; ++i) {
    const PacketSlot& slot = state.slots[i];
    if (!packet_open(slot, kind)) continue;
    end_packet(run, state, i, kind);
    if (kind == PacketKind::kExport) {
      if (!bundle_packet(run, folder, i, slot.export_name, state.day_code))
        keep_for_later(run, i, slot.export_name);
      continue;
    }
    // The record names the bundle before the archiver runs, so that a run
    // killed between packing and the hand-over still hands it over. A busy
    // node's record stays as it is, for the next run.
    const std::string record_path = run.cfg.packet + forward_record_name(slot.forward_name);
    ForwardRecord record{run.cfg.nodes[i].address, slot.forward_committed, ""};
    if (bundle_packet(
            run, folder, i, slot.forward_name, state.day_code,
            [&](const std::string& bundle) { note_bundle(run, record_path, record, bundle); }))
      host::remove_file(record_path);
  }
}

void resume_forwarding(frame::Run& run, outbound::MsgFolder& folder, PacketState& state) {
  const std::string& day_code = state.day_code;
  const std::string pattern = std::string("*") + kForwardRecordExtension;
  for (const host::DirEntry& entry : host::find_files(run.cfg.packet, pattern)) {
    const std::string record_path = run.cfg.packet + entry.name;
    // Only a file of a record's size is read at all.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (entry.size == kForwardRecordSize) bytes = host::read_file(record_path);
    std::optional<ForwardRecord> record =
        bytes ? decode_forward_record(*bytes) : std::optional<ForwardRecord>();
    if (!record) {
      frame::report_error(run.out, util::format("ERROR: %s is no forwarding record, left in place",
                                                entry.name.c_str()));
      continue;
    }
    const int node = run.cfg.node_index(record->node);
    if (node < 0) {
      frame::report_error(
          run.out, util::format("ERROR: %s names no link node, left in place", entry.name.c_str()));
      continue;
    }
    const std::string packet = entry.name.substr(0, entry.name.rfind('.')) + ".PKT";
    switch (finish_committed_part(run, run.cfg.packet + packet, record->length)) {
      case CommittedPart::kDamaged:
        frame::report_error(
            run.out, util::format("ERROR: %s is shorter than its record %s, left "
                                  "in place",
                                  temporary_packet_name(packet).c_str(), entry.name.c_str()));
        continue;
      case CommittedPart::kNone: {
        // The packet went into its bundle; the hand-over may not have followed.
        if (record->bundle.empty() || !host::file_exists(run.cfg.packet + record->bundle)) break;
        NodeHold hold(run, node);
        if (hold.busy()) {
          log_busy(run, node, record->bundle + " waits for the next run");
          continue;
        }
        if (!handed_over(run, node, record->bundle))
          hand_over_bundle(run, folder, node, record->bundle,
                           bundle_name(run.cfg, run.cfg.nodes[node], day_code).aka_index);
        break;
      }
      case CommittedPart::kReady:
        if (!bundle_packet(run, folder, node, packet, day_code, [&](const std::string& bundle) {
              note_bundle(run, record_path, *record, bundle);
            }))
          continue;
        break;
    }
    host::remove_file(record_path);
  }
  keep_clear_of_records(run, state);
}

void create_rescan_semaphores(frame::Run& run) {
  for (const char* name : {"FDRESCAN.NOW", "FMRESCAN.NOW"}) {
    host::File f = host::File::open(run.cfg.frontdoor + name, "wb");
  }
}

}  // namespace marlvex::outbound
