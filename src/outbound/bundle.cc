#include "outbound/bundle.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "outbound/forward_record.h"
#include "outbound/stored_message.h"
#include "frame/output.h"
#include "frame/window.h"
#include "host/child.h"
#include "host/dir.h"
#include "host/entries.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"
#include "util/name_pattern.h"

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

std::vector<std::string> archiver_args(frame::Run& run, const Packer& packer,
                                       const std::string& bundle_path,
                                       const std::string& packet_path) {
  return {packer.option, archiver_path(run, bundle_path), archiver_path(run, packet_path)};
}

frame::WindowResult pack(frame::Run& run, const Packer& packer, const std::string& bundle_path,
                  const std::string& packet_path) {
  const std::string& program = run.cfg.*packer.program;
  std::vector<std::string> args = archiver_args(run, packer, bundle_path, packet_path);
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

// A file-attach message for the path in the netmail folder.
bool attach_written(frame::Run& run, const std::string& path) {
  for (const host::DirEntry& e : host::find_files(run.cfg.mail, "*.MSG")) {
    if (e.symlink || e.size < kStoredHeaderSize) continue;
    host::File f = host::File::open(run.cfg.mail + e.name, "rb");
    std::array<std::uint8_t, kStoredHeaderSize> head{};
    if (!f || !f.read_exact(head)) continue;
    std::optional<StoredMessage> h = decode_stored_header(head);
    if (h && (h->attribute & kAttrFileAttached) != 0 && h->subject == path) return true;
  }
  return false;
}

// Whether the mailer has the bundle already: its line in the node's flow
// file, or FrontDoor's file attach for it in the netmail folder; without an
// interface there is nothing to hand over.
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
      return attach_written(run, mailer_path(run.cfg.packet, bundle));
    case config::Interface::kNone:
      break;
  }
  return true;
}

// The bundle the archiver made is put on disk, and its name in the folder,
// before anything names it to the mailer or the packet's record goes: a
// power loss then never leaves a listed bundle without its data, nor a
// packet gone that no bundle holds.
void sync_bundle(frame::Run& run, const std::string& bundle_path) {
  host::File f = host::File::open(bundle_path, "rb");
  if (!f) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + bundle_path);
  bool ok = f.sync();
  ok = f.close() && ok;
  const std::optional<std::string> dir = host::resolve_path(run.cfg.packet);
  if (!ok || !dir || !host::sync_folder(*dir))
    frame::fatal_error(run.out, frame::kCannotWrite + bundle_path);
}

// The log line of a node whose files the mailer holds.
void log_busy(frame::Run& run, int node_index, const std::string& what) {
  const std::string text =
      "Busy     : " + config::address_text(run.cfg.nodes[node_index].address) + ", " + what;
  frame::log_new_line(run.out);
  frame::log_write(run.out, text);
  frame::print(run.out, "%s\n", text.c_str());
}

// Ends the program when the archiver could not be started or failed.
void check_packed(frame::Run& run, const Packer& packer, const frame::WindowResult& result) {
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
}

// The bundle the archiver made is put on disk and handed to the mailer,
// unless it was there before the archiver ran and the mailer has it already.
void hand_over_packed(frame::Run& run, outbound::MsgFolder& folder, int node_index,
                      const std::string& name, bool existed, int aka_index) {
  sync_bundle(run, run.cfg.packet + name);
  if (!existed || !handed_over(run, node_index, name))
    hand_over_bundle(run, folder, node_index, name, aka_index);
}

// What became of a record that was followed.
enum class Followed { kDone, kWaits, kLeft };

// Hands over what the record (its name in the PACKET folder) holds for the
// node, and removes it once that is done: the packet, ended as the record
// has it, is bundled, or the bundle it went into handed over unless the
// mailer has it already. kWaits while the node is busy, kLeft for a packet
// shorter than its record (reported); the record stays then.
Followed follow_record(frame::Run& run, outbound::MsgFolder& folder, int node,
                       const std::string& record_name, ForwardRecord record,
                       const std::string& day_code) {
  const std::string record_path = run.cfg.packet + record_name;
  const std::string packet = record_name.substr(0, record_name.rfind('.')) + ".PKT";
  switch (finish_committed_part(run, run.cfg.packet + packet, record.length)) {
    case CommittedPart::kDamaged:
      frame::report_error(run.out,
                          util::format("ERROR: %s is shorter than its record %s, left "
                                       "in place",
                                       temporary_packet_name(packet).c_str(), record_name.c_str()));
      return Followed::kLeft;
    case CommittedPart::kNone: {
      // The packet went into its bundle; the hand-over may not have followed.
      if (record.bundle.empty() || !host::file_exists(run.cfg.packet + record.bundle)) break;
      NodeHold hold(run, node);
      if (hold.busy()) {
        log_busy(run, node, record.bundle + " waits for the next run");
        return Followed::kWaits;
      }
      if (!handed_over(run, node, record.bundle)) {
        sync_bundle(run, run.cfg.packet + record.bundle);
        hand_over_bundle(run, folder, node, record.bundle,
                         bundle_name(run.cfg, run.cfg.nodes[node], day_code).aka_index);
      }
      break;
    }
    case CommittedPart::kReady: {
      const std::string named = record.bundle;
      if (!bundle_packet(
              run, folder, node, packet, day_code,
              [&](const std::string& bundle) { note_bundle(run, record_path, record, bundle); },
              named))
        return Followed::kWaits;
      break;
    }
  }
  host::remove_file(record_path);
  return Followed::kDone;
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
                   const std::function<void(const std::string& bundle)>& before_packing,
                   const std::string& named) {
  const config::NodeEntry& node = run.cfg.nodes[node_index];
  // Held until the bundle is listed: the mailer never sees the flow file
  // half-done, and never a node whose files we are changing.
  NodeHold hold(run, node_index);
  if (hold.busy()) {
    log_busy(run, node_index, packet_name + " waits for the next run");
    return false;
  }
  BundleName bundle = bundle_name(run.cfg, node, day_code);
  // A bundle that the packet's record names and that is there already was
  // made by an archiver killed before it deleted the packet: the packet goes
  // into it once more (the archivers replace a member of the same name), so
  // that it reaches the node in one bundle. One that is not there is still
  // the packet's: the records of archivers that ran at the same time name
  // bundles of one node's day apart, and another free name could be the one
  // that another of those records names.
  std::string name = !named.empty() ? named : free_bundle_name(run.cfg.packet, bundle.name);
  // A bundle packed into again (that one, or the day's tenth) may be listed already.
  const bool existed = host::file_exists(run.cfg.packet + name);
  if (before_packing) before_packing(name);

  const Packer& packer = packer_for(node.compress);
  frame::log_new_line(run.out);
  frame::log_write(run.out, packer.label);
  frame::WindowResult result = pack(run, packer, run.cfg.packet + name, run.cfg.packet + packet_name);
  frame::log_write(run.out, name);
  check_packed(run, packer, result);
  hand_over_packed(run, folder, node_index, name, existed, bundle.aka_index);
  return true;
}

std::vector<EndedPacket> end_export_packets(frame::Run& run, PacketState& state) {
  std::vector<EndedPacket> ended;
  const int nodes = std::min(run.cfg.node_count(), static_cast<int>(state.slots.size()));
  for (int i = 0; i < nodes; ++i) {
    PacketSlot& slot = state.slots[i];
    if (!slot.export_open || slot.export_length != 0) continue;
    slot.export_length = close_export_packet(run, state, i);
    const std::string path = run.cfg.packet + slot.export_name;
    const std::string record_path = run.cfg.packet + forward_record_name(slot.export_name);
    const std::optional<std::string> packet = host::resolve_path(path);
    const std::optional<std::string> temporary = host::resolve_path(temporary_packet_name(path));
    const std::optional<std::string> record = host::resolve_path(record_path);
    if (!packet || !temporary || !record)
      frame::fatal_error(run.out, std::string(frame::kCannotWrite) + path,
                         frame::SystemError::kNone);
    const ForwardRecord r{run.cfg.nodes[i].address, slot.export_length, ""};
    host::StagedFile staged;
    frame::stage_file(run.out, staged, *record, encode_forward_record(r));
    ended.push_back({*temporary, *packet, staged.temporary_path(), staged.final_path()});
    staged.hand_over();
  }
  return ended;
}

namespace {

// How many archivers bundle_packets runs at the same time: MARLVEX_ARCHIVERS
// when it is a number of 1 or more, else one for each processor.
int archiver_limit() {
  if (const char* text = std::getenv("MARLVEX_ARCHIVERS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && errno == 0 && n >= 1) return n > 1024 ? 1024 : static_cast<int>(n);
  }
  return host::processor_count();
}

// A packet of the run set up for its archiver: its record names the bundle,
// and under INTERFACE BINKLEY the node's busy flag is held (or found busy).
struct Packing {
  int node = 0;
  std::string record_path;
  std::string packet;  // its name in the PACKET folder
  std::string bundle;
  int aka_index = -1;
  bool existed = false;  // the bundle was there before its archiver ran
  std::string busy_flag;
  std::unique_ptr<NodeHold> hold;
};

// The packets of one round: their archivers run at the same time, and the
// bundles are then handed over in node order. A round never holds two
// packets for one bundle, nor two nodes with one busy flag (or flow file),
// so that no two archivers write one file and no node sees its own flag.
class PackingRound {
 public:
  PackingRound(frame::Run& run, outbound::MsgFolder& folder, int limit)
      : run_(run), folder_(folder), limit_(limit) {}
  ~PackingRound() { release(); }

  // Sets the packet up for the round, running the round first when it is
  // full or holds something the packet shares.
  void add(int node, const std::string& record_name, ForwardRecord record,
           const std::string& day_code) {
    const config::NodeEntry& entry = run_.cfg.nodes[node];
    Packing p;
    p.node = node;
    p.record_path = run_.cfg.packet + record_name;
    p.packet = record_name.substr(0, record_name.rfind('.')) + ".PKT";
    if (run_.cfg.interface == config::Interface::kBinkley) {
      FlowPlace place = flow_file_place(run_.cfg, entry);
      if (place.error == PlaceError::kNone) p.busy_flag = place.where.file(FileKind::kBusy);
      if (shares_flag(p.busy_flag) || shares_flow(place.path)) run();
      flows_.push_back(place.path);
    }
    const BundleName name = bundle_name(run_.cfg, entry, day_code);
    p.bundle = free_name(name.name);
    if (taken(p.bundle)) {
      run();
      p.bundle = free_name(name.name);
    }
    p.aka_index = name.aka_index;
    p.existed = host::file_exists(run_.cfg.packet + p.bundle);
    p.hold = std::make_unique<NodeHold>(run_, node);
    if (!p.hold->busy()) note_bundle(run_, p.record_path, record, p.bundle);
    packings_.push_back(std::move(p));
    if (static_cast<int>(packings_.size()) >= limit_) run();
  }

  // Runs the archivers of the round and hands their bundles over in node
  // order. When one failed, the others' bundles are handed over first and
  // the first failure (in node order) then ends the program; the failed
  // packets stay beside their records, which name their bundles.
  void run() {
    std::vector<host::ChildJob> jobs;
    for (const Packing& p : packings_) {
      if (p.hold->busy()) continue;
      const Packer& packer = packer_for(run_.cfg.nodes[p.node].compress);
      jobs.push_back({run_.cfg.*packer.program,
                      archiver_args(run_, packer, run_.cfg.packet + p.bundle,
                                    run_.cfg.packet + p.packet)});
    }
    // A round of one runs as a single archiver does, its output shown live.
    const bool live = jobs.size() == 1;
    std::vector<host::ChildOutcome> outcomes;
    if (!live) outcomes = host::run_children(jobs);
    std::size_t job = 0;
    const Packing* failed = nullptr;
    frame::WindowResult failure;
    std::string failure_output;
    for (const Packing& p : packings_) {
      if (p.hold->busy()) {
        log_busy(run_, p.node, p.packet + " waits for the next run");
        continue;
      }
      const Packer& packer = packer_for(run_.cfg.nodes[p.node].compress);
      frame::WindowResult result;
      std::string output;
      if (live) {
        frame::log_new_line(run_.out);
        frame::log_write(run_.out, packer.label);
        result = pack(run_, packer, run_.cfg.packet + p.bundle, run_.cfg.packet + p.packet);
        frame::log_write(run_.out, p.bundle);
      } else {
        const host::ChildOutcome& o = outcomes[job];
        result.started = o.result.started;
        result.error = o.result.error;
        result.exit_code = o.result.started ? frame::signed_exit_code(o.result.exit_code) : -1;
        output = o.output;
      }
      ++job;
      if (!result.started || result.exit_code != 0) {
        if (failed == nullptr) {
          failed = &p;
          failure = result;
          failure_output = std::move(output);
        }
        continue;
      }
      if (!live) show(p, output);
      hand_over_packed(run_, folder_, p.node, p.bundle, p.existed, p.aka_index);
      host::remove_file(p.record_path);
    }
    if (failed != nullptr) {
      if (!live) show(*failed, failure_output);
      check_packed(run_, packer_for(run_.cfg.nodes[failed->node].compress), failure);
    }
    release();
  }

 private:
  // The log line and the archiver's output, as a single archiver shows them.
  void show(const Packing& p, const std::string& output) {
    const Packer& packer = packer_for(run_.cfg.nodes[p.node].compress);
    frame::log_new_line(run_.out);
    frame::log_write(run_.out, packer.label);
    frame::show_program_output(run_, packer.title, output);
    frame::log_write(run_.out, p.bundle);
  }

  bool taken(const std::string& bundle) const {
    for (const Packing& p : packings_)
      if (p.bundle == bundle && !p.hold->busy()) return true;
    return false;
  }
  bool shares_flag(const std::string& flag) const {
    if (flag.empty()) return false;
    for (const Packing& p : packings_)
      if (p.busy_flag == flag) return true;
    return false;
  }
  bool shares_flow(const std::string& flow) const {
    return !flow.empty() && std::find(flows_.begin(), flows_.end(), flow) != flows_.end();
  }

  // free_bundle_name, the bundles of the round counting as there.
  std::string free_name(std::string name) const {
    for (char digit = '0'; digit <= '9'; ++digit) {
      name.back() = digit;
      if (!taken(name) && !host::file_exists(run_.cfg.packet + name)) return name;
    }
    name.back() = '0';
    return name;
  }

  // The holds go in the reverse order of their taking, each putting back
  // the fatal-error cleanup it came after.
  void release() {
    while (!packings_.empty()) packings_.pop_back();
    flows_.clear();
  }

  frame::Run& run_;
  outbound::MsgFolder& folder_;
  const int limit_;
  std::vector<Packing> packings_;
  std::vector<std::string> flows_;
};

}  // namespace

void bundle_packets(frame::Run& run, PacketState& state, outbound::MsgFolder& folder,
                    PacketKind kind) {
  if (kind == PacketKind::kExport) {
    // Packets that no commit has put in place yet are put there now.
    for (const EndedPacket& p : end_export_packets(run, state)) {
      if (!host::rename_file(p.record_temporary, p.record))
        frame::fatal_error(run.out, frame::kCannotWrite + p.record);
      if (!host::rename_file(p.temporary, p.packet))
        frame::fatal_error(run.out, frame::kCannotWrite + p.packet);
    }
  }
  const int nodes = std::min(run.cfg.node_count(), static_cast<int>(state.slots.size()));
  const int limit = archiver_limit();
  PackingRound round(run, folder, limit);
  for (int i = 0; i < nodes; ++i) {
    const PacketSlot& slot = state.slots[i];
    if (!packet_open(slot, kind)) continue;
    ForwardRecord record{run.cfg.nodes[i].address, slot.export_length, ""};
    if (kind == PacketKind::kForward) {
      end_packet(run, state, i, kind);
      record.length = slot.forward_committed;
    }
    const std::string& name = kind == PacketKind::kExport ? slot.export_name : slot.forward_name;
    const std::string record_name = forward_record_name(name);
    // One archiver at a time, a packet not in place as its record has it,
    // and LZH (which writes to our own streams) go as a single packet does.
    if (limit == 1 || run.cfg.nodes[i].compress == config::Compress::kLzh ||
        finish_committed_part(run, run.cfg.packet + name, record.length) !=
            CommittedPart::kReady) {
      round.run();
      follow_record(run, folder, i, record_name, record, state.day_code);
      continue;
    }
    round.add(i, record_name, record, state.day_code);
  }
  round.run();
}

void resume_forwarding(frame::Run& run, outbound::MsgFolder& folder, PacketState& state) {
  remove_leftovers(run);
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
    follow_record(run, folder, node, entry.name, *record, state.day_code);
  }
  keep_clear_of_records(run, state);
}

void remove_leftovers(frame::Run& run) {
  remove_staged_msg_files(run);
  const std::optional<std::string> dir = host::resolve_path(run.cfg.packet);
  std::optional<std::vector<std::string>> names;
  if (dir) names = host::folder_names(*dir);
  if (names) {
    // The archiver adapters' private folders ("mktemp -d .marlvex.XXXXXX"
    // beside the bundle), records cut off while they were written beside
    // their place (ddhhmmcc.FWD.1234.tmp), and packets written under the
    // temporary name (ddhhmmcc.PKT.tmp) that no record names: their runs
    // were killed before anything counted on them.
    constexpr util::LetterCase kExact = util::LetterCase::kExact;
    for (const std::string& n : *names) {
      const std::string path = host::entry_path(*dir, n);
      const host::EntryKind kind = host::entry_info(path).kind;
      if (kind == host::EntryKind::kDirectory && util::name_matches(n, ".marlvex.??????", kExact)) {
        host::remove_tree(path);
      } else if (kind != host::EntryKind::kRegular) {
        continue;
      } else if (util::name_matches(n, "%%%%%%%%.FWD.#.tmp", kExact) ||
                 (util::name_matches(n, "%%%%%%%%.PKT.tmp", kExact) &&
                  !host::file_exists(run.cfg.packet + forward_record_name(n.substr(0, 8))))) {
        host::remove_file(path);
      }
    }
  }
  // A busy flag that a killed run of ours left at a link keeps binkd away
  // until some later run bundles for that link: it goes now.
  if (run.cfg.interface != config::Interface::kBinkley) return;
  for (const config::NodeEntry& n : run.cfg.nodes) {
    PlaceResult place = node_outbound(run.cfg.packet, run.cfg.origin.zone, n.address);
    if (place.error != PlaceError::kNone || !host::file_exists(place.where.file(FileKind::kBusy)))
      continue;
    BusyFlag::take(place.where).release();
  }
}

void create_rescan_semaphores(frame::Run& run) {
  for (const char* name : {"FDRESCAN.NOW", "FMRESCAN.NOW"}) {
    host::File f = host::File::open(run.cfg.frontdoor + name, "wb");
  }
}

}  // namespace marlvex::outbound
