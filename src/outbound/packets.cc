// The packet files of a run: their names, their creation with the header and
// their end. A packet is written under a temporary name and renamed when it
// is ended, so a crash never leaves a half-written packet where a tosser or
// the archiver would take it.
#include "outbound/packets.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "outbound/forward_record.h"
#include "frame/output.h"
#include "host/clock.h"
#include "outbound/packet_password.h"
#include "host/file.h"
#include "util/format.h"

namespace marlvex::outbound {
namespace {

constexpr const char* kDayCodes[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

std::string& slot_name(PacketSlot& slot, PacketKind kind) {
  return kind == PacketKind::kExport ? slot.export_name : slot.forward_name;
}

bool& slot_open(PacketSlot& slot, PacketKind kind) {
  return kind == PacketKind::kExport ? slot.export_open : slot.forward_open;
}

}  // namespace

int sending_aka_index(const config::Config& cfg, const config::NodeEntry& n) {
  if (n.use_aka == 0) return -1;
  // A USE_AKA number that names no AKA falls back to the main address.
  for (int i = 0; i < cfg.aka_count(); ++i)
    if (cfg.akas[i].number == n.use_aka) return i;
  return -1;
}

const config::FtnAddress& sending_address(const config::Config& cfg, const config::NodeEntry& n) {
  int i = sending_aka_index(cfg, n);
  return i < 0 ? cfg.origin : cfg.akas[i].address;
}

const std::string& origin_text_of(const config::Config& cfg, int aka_index) {
  return aka_index < 0 ? cfg.tag : cfg.akas[aka_index].origin_text;
}

const std::string& domain_of(const config::Config& cfg, int aka_index) {
  return aka_index < 0 ? cfg.domain : cfg.akas[aka_index].domain;
}

static_assert(config::kPacketPasswordWidth == outbound::kPacketPasswordWidth);

void address_packet_header(PacketHeader& h, const config::FtnAddress& from,
                           const config::FtnAddress& to) {
  h.orig_node = from.node;
  h.orig_net = from.net;
  h.orig_zone = from.zone;
  h.dest_node = to.node;
  h.dest_net = to.net;
  h.dest_zone = to.zone;
}

void set_packet_password(PacketHeader& h, const config::NodeEntry& node) {
  h.password = outbound::encode_packet_password(node.packet_password);
}

void prepare_packets(frame::Run& run, PacketState& state, PacketMode mode) {
  std::time_t t = host::now();
  std::tm tm{};
  ::localtime_r(&t, &tm);

  PacketHeader& h = state.header_template;
  h = PacketHeader{};
  h.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  h.month = static_cast<std::uint16_t>(tm.tm_mon);
  h.day = static_cast<std::uint16_t>(tm.tm_mday);
  h.hour = static_cast<std::uint16_t>(tm.tm_hour);
  h.minute = static_cast<std::uint16_t>(tm.tm_min);
  h.second = static_cast<std::uint16_t>(tm.tm_sec);
  h.orig_zone = run.cfg.origin.zone;
  state.day_code = kDayCodes[tm.tm_wday];

  state.slots.clear();
  state.slots.resize(run.cfg.nodes.size());
  // One 8-bit counter, from the current second, numbers every packet of the
  // run. Forwarding packets take two hex digits as well, so every name has
  // the eight characters of a DOS name.
  std::uint8_t c = static_cast<std::uint8_t>(tm.tm_sec);
  for (PacketSlot& slot : state.slots) {
    slot.export_name = util::format("%02d%02d%02d%02x.PKT", tm.tm_mday, tm.tm_hour, tm.tm_min, c);
    ++c;
    if (mode == PacketMode::kToss) {
      slot.forward_name =
          util::format("%02d%02d%02d%02x.PKT", tm.tm_mday, tm.tm_hour, tm.tm_min, c);
      ++c;
    }
  }
}

std::string temporary_packet_name(std::string_view name) { return std::string(name) + ".tmp"; }

namespace {

bool record_holds(const frame::Run& run, const std::string& packet_name) {
  return host::file_exists(run.cfg.packet + forward_record_name(packet_name));
}

// A file of the folder, a packet or its record, has the name.
bool in_folder(const frame::Run& run, const std::string& name) {
  const std::string path = run.cfg.packet + name;
  return host::file_exists(path) || host::file_exists(temporary_packet_name(path)) ||
         record_holds(run, name);
}

bool name_taken(const frame::Run& run, const PacketState& state, const std::string& name) {
  for (const PacketSlot& s : state.slots)
    if (s.export_name == name || s.forward_name == name) return true;
  return in_folder(run, name);
}

}  // namespace

void keep_clear_of_records(const frame::Run& run, PacketState& state) {
  for (PacketSlot& slot : state.slots) {
    for (std::string* name : {&slot.export_name, &slot.forward_name}) {
      if (name->size() < 6 || !in_folder(run, *name)) continue;
      const std::string prefix = name->substr(0, 6);
      // Counting on from the name's own counter, a packet of this run sorts
      // after the one that waits, as a rule, and is handed over after it.
      const unsigned first =
          static_cast<unsigned>(std::strtoul(name->substr(6, 2).c_str(), nullptr, 16));
      for (unsigned step = 1; step <= 0xFF; ++step) {
        std::string candidate = prefix + util::format("%02x.PKT", (first + step) & 0xFF);
        if (name_taken(run, state, candidate)) continue;
        *name = candidate;
        break;
      }
    }
  }
}

void open_packet(frame::Run& run, PacketState& state, int node_index, PacketKind kind) {
  PacketSlot& slot = state.slots[node_index];
  const config::NodeEntry& node = run.cfg.nodes[node_index];
  std::string path = run.cfg.packet + slot_name(slot, kind);
  slot.stream = host::File::open(temporary_packet_name(path), "wb");
  if (!slot.stream) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + path);
  slot.stream_kind = kind;
  slot.write_failed = false;
  if (kind == PacketKind::kForward) slot.forward_committed = 0;
  if (kind == PacketKind::kExport) slot.export_length = 0;

  PacketHeader& h = state.header_template;
  address_packet_header(h, sending_address(run.cfg, node), node.address);
  set_packet_password(h, node);
  write_to_packet(run, slot, encode_packet_header(h));
  slot_open(slot, kind) = true;
}

void write_to_packet(frame::Run& run, PacketSlot& slot, std::span<const std::uint8_t> data) {
  if (slot.stream.write(data)) return;
  slot.write_failed = true;
  const int error = slot.stream.error();
  const std::string path = run.cfg.packet + slot_name(slot, slot.stream_kind);
  // An export packet is written again by the next run, whose pointers have
  // not moved; a forwarding packet keeps the part its record commits, which
  // the next run sends.
  if (slot.stream_kind == PacketKind::kExport) {
    slot.stream.close();
    host::remove_file(temporary_packet_name(path));
  }
  frame::fatal_write_error(run.out, path, error);
}

void stage_forward_packet(frame::Run& run, PacketState& state, int node_index) {
  PacketSlot& slot = state.slots[node_index];
  if (!slot.forward_open || !slot.stream || slot.stream_kind != PacketKind::kForward) return;
  if (slot.write_failed || !slot.stream.sync())
    frame::fatal_write_error(run.out, run.cfg.packet + slot.forward_name, slot.stream.error());
}

std::optional<ForwardRecordWrite> forward_record_due(frame::Run& run, PacketState& state,
                                                     int node_index) {
  PacketSlot& slot = state.slots[node_index];
  if (!slot.forward_open || !slot.stream || slot.stream_kind != PacketKind::kForward)
    return std::nullopt;
  stage_forward_packet(run, state, node_index);
  const std::string path = run.cfg.packet + slot.forward_name;
  const std::int64_t length = slot.stream.tell();
  if (length == static_cast<std::int64_t>(slot.forward_committed)) return std::nullopt;
  if (length <= 0 || length > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + path);
  ForwardRecordWrite w;
  w.path = run.cfg.packet + forward_record_name(slot.forward_name);
  w.record.node = run.cfg.nodes[node_index].address;
  w.record.length = static_cast<std::uint32_t>(length);
  return w;
}

void forward_record_written(PacketState& state, int node_index, std::uint32_t length) {
  state.slots[node_index].forward_committed = length;
}

void commit_forward_packet(frame::Run& run, PacketState& state, int node_index) {
  std::optional<ForwardRecordWrite> due = forward_record_due(run, state, node_index);
  if (!due) return;
  if (!write_forward_record(due->path, due->record))
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + run.cfg.packet +
                                    state.slots[node_index].forward_name);
  forward_record_written(state, node_index, due->record.length);
}

void withdraw_forward_copies(frame::Run& run, PacketState& state, int node_index,
                             std::int64_t length) {
  PacketSlot& slot = state.slots[node_index];
  if (!slot.forward_open || !slot.stream || slot.stream_kind != PacketKind::kForward) return;
  const std::string path = run.cfg.packet + slot.forward_name;
  if (length <= static_cast<std::int64_t>(kPacketHeaderSize) && slot.forward_committed == 0) {
    // Made for these copies alone, and named by no record: as if never made.
    slot.stream.close();
    host::remove_file(temporary_packet_name(path));
    slot.forward_open = false;
    slot.write_failed = false;
    return;
  }
  if (!slot.stream.truncate(length) || !slot.stream.seek(0, SEEK_END))
    frame::fatal_write_error(run.out, path, errno);
}

namespace {

// Writes the terminator, puts the packet on disk and closes it, under its
// temporary name; false (errno set) when anything written to it failed.
bool close_ended(frame::Run& run, PacketSlot& slot) {
  static constexpr std::uint8_t kTerminator[2] = {0, 0};
  write_to_packet(run, slot, kTerminator);
  // The close reports a write that failed anywhere in the packet.
  bool ok = slot.stream.sync() && !slot.write_failed;
  ok = slot.stream.close() && ok;
  if (!ok) errno = slot.stream.error() != 0 ? slot.stream.error() : EIO;
  return ok;
}

}  // namespace

void end_packet(frame::Run& run, PacketState& state, int node_index, PacketKind kind) {
  PacketSlot& slot = state.slots[node_index];
  if (!slot_open(slot, kind) || !slot.stream || slot.stream_kind != kind) return;
  std::string path = run.cfg.packet + slot_name(slot, kind);
  std::string temporary = temporary_packet_name(path);
  bool ok = close_ended(run, slot);
  if (ok) ok = host::rename_file(temporary, path);
  if (!ok) {
    int saved = errno;
    host::remove_file(temporary);
    errno = saved;
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + path);
  }
}

std::uint32_t close_export_packet(frame::Run& run, PacketState& state, int node_index) {
  PacketSlot& slot = state.slots[node_index];
  const std::string path = run.cfg.packet + slot.export_name;
  if (!slot.export_open || !slot.stream || slot.stream_kind != PacketKind::kExport) return 0;
  const std::int64_t length = slot.stream.tell();
  const bool fits = length >= static_cast<std::int64_t>(kPacketHeaderSize) &&
                    length <= static_cast<std::int64_t>(UINT32_MAX - 2);
  if (!close_ended(run, slot) || !fits) {
    // Nothing counts on it yet: the next run writes it again.
    const int saved = errno;
    host::remove_file(temporary_packet_name(path));
    errno = saved;
    frame::fatal_error(run.out, std::string(frame::kCannotWrite) + path);
  }
  return static_cast<std::uint32_t>(length);
}

}  // namespace marlvex::outbound
