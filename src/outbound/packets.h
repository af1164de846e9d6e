// Type-2 packets: the 58-byte PacketHeader, the PackedMessage header, the
// FidoNet date texts, and the packet files of a run, one export and one
// forwarding packet per link node (PacketSlot).
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "frame/run.h"
#include "host/file.h"
#include "outbound/forward_record.h"
#include "util/bytes.h"

namespace marlvex::outbound {

enum class PacketKind { kExport, kForward };
enum class PacketMode { kExport, kToss };

constexpr std::size_t kPacketHeaderSize = 58;

struct PacketHeader {
  std::uint16_t orig_node = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t year = 0;
  std::uint16_t month = 0;  // 0 = January
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t baud = 0;
  std::uint16_t packet_type = 2;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint8_t product_code = 0x6B;
  std::uint8_t product_revision = 1;
  std::array<std::uint8_t, 8> password{};
  std::uint16_t orig_zone = 0;
  std::uint16_t dest_zone = 0;
  // Bytes 38 to 57: fill in a plain type-2 header (our own packets leave
  // them zero); the extended fields of a type 2+ header, which points and
  // most other tossers write.
  std::uint16_t aux_net = 0;          // the boss's net when orig_net is 0xFFFF
  std::uint16_t capability_copy = 0;  // the capability word, byte-swapped
  std::uint8_t product_code_high = 0;
  std::uint8_t product_revision_minor = 0;
  std::uint16_t capability = 0;  // bit 0: the header is type 2+
  std::uint16_t ext_orig_zone = 0;
  std::uint16_t ext_dest_zone = 0;
  std::uint16_t orig_point = 0;
  std::uint16_t dest_point = 0;
  std::array<std::uint8_t, 4> product_data{};
};

std::array<std::uint8_t, kPacketHeaderSize> encode_packet_header(const PacketHeader& h);
PacketHeader decode_packet_header(std::span<const std::uint8_t, kPacketHeaderSize> b);

// The system that wrote a packet, as its header tells it.
struct PacketOrigin {
  config::FtnAddress address;  // zone 0 when the header gives none
  bool point_known = false;    // a type 2+ header: the point is its own (0 for a node)
};

// Whether the header is type 2+: a capability word with bit 0 set whose
// byte-swapped copy matches it.
bool is_type_2plus(const PacketHeader& h);

// The real origin of a packet. A type 2+ header gives the zone (its extended
// field, else the plain one) and the point; a point's header may carry the
// net 0xFFFF with its boss's net in the auxiliary field. A plain type-2
// header gives no point, and its zone only when that is not 0.
PacketOrigin packet_origin(const PacketHeader& h);

// The header of one message in a packet: the 14-byte fixed part, the 20-byte
// date field and the to, from and subject strings with their NULs.
struct PackedMessage {
  std::uint16_t message_type = 2;
  std::uint16_t orig_node = 0;
  std::uint16_t dest_node = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  std::uint16_t attribute = 0;
  std::uint16_t cost = 0;
  std::string date;  // the 19-character FidoNet date text
  std::string to;
  std::string from;
  std::string subject;
};

// The fixed part and the date field; then the three strings, each at most
// the width with its NUL.
constexpr std::size_t kPackedFixedSize = 34;
constexpr std::size_t kPackedDateWidth = 20;
constexpr std::size_t kPackedNameWidth = 36;
constexpr std::size_t kPackedSubjectWidth = 72;

// The header bytes; longer strings are cut to fit their widths.
std::vector<std::uint8_t> encode_packed_message(const PackedMessage& m);
// Reads a message header from the start of b; *used gets its length. nullopt
// when b is too short or a string has no NUL within its width.
std::optional<PackedMessage> decode_packed_message(util::Bytes b, std::size_t* used = nullptr);

// FidoNet date text from a PCBoard "mm-dd-yy" date and "hh:mm" time
// ("%c%c %3s %c%c  %5s:11"), and from the clock ("%02d %3s %02d  %2d:%02d:%02d").
std::string fido_date_from_pcboard(std::string_view date8, std::string_view time5);
std::string fido_date_from_clock(std::time_t t);

struct PacketSlot {
  std::string export_name;
  bool export_open = false;
  std::string forward_name;
  bool forward_open = false;
  host::File stream;                             // the packet being written, under a temporary name
  PacketKind stream_kind = PacketKind::kExport;  // which packet the stream holds
  bool write_failed = false;                     // a write to the stream failed
  std::uint32_t forward_committed = 0;  // the forwarding packet's length in its record (0: none)
  // The export packet's committed length once it is ended for its record
  // (end_export_packets, bundle.h); 0 while it is written.
  std::uint32_t export_length = 0;
};

struct PacketState {
  PacketHeader header_template;
  std::vector<PacketSlot> slots;  // one per node, in node-table order
  std::string day_code;           // "SU" ... "SA", for the bundle names
};

// The address a node's packets are sent from: the AKA its USE_AKA names, or
// the main address (also when USE_AKA names no configured AKA).
const config::FtnAddress& sending_address(const config::Config& cfg, const config::NodeEntry& n);
// The index of that AKA in the AKA table, or -1 for the main address.
int sending_aka_index(const config::Config& cfg, const config::NodeEntry& n);
// The origin-line text and MSGID domain of an AKA index (-1: TAG and DOMAIN).
const std::string& origin_text_of(const config::Config& cfg, int aka_index);
const std::string& domain_of(const config::Config& cfg, int aka_index);

// Addresses a plain type-2 header: origin zone, net and node from `from`,
// destination from `to` (points are not part of a plain header).
void address_packet_header(PacketHeader& h, const config::FtnAddress& from,
                           const config::FtnAddress& to);

// Puts the node's PACKET_PASSWORD into the header's password field (eight
// NULs for a node without one). Every packet made for a node gets its header
// through this.
void set_packet_password(PacketHeader& h, const config::NodeEntry& node);

void prepare_packets(frame::Run& run, PacketState& state, PacketMode mode);
// Gives another name to each packet of the run whose name a file in the
// PACKET folder holds (a record of a packet kept for a node that was busy,
// a record left in place, the packet or its temporary file): the next name,
// counting on from its counter, that no packet of the run, no file of the
// folder and no record has, with the same day, hour and minute. So no packet
// of this run is ever written over one that waits there.
void keep_clear_of_records(const frame::Run& run, PacketState& state);
// Creates the node's packet of that kind with its header.
void open_packet(frame::Run& run, PacketState& state, int node_index, PacketKind kind);
// Appends bytes to the node's open packet. A write that fails is fatal at
// once ("Cannot write to " and the packet's path), before anything else of
// the run counts on the copy; the slot remembers it all the same, so that
// the packet is never given its final name.
void write_to_packet(frame::Run& run, PacketSlot& slot, std::span<const std::uint8_t> data);
// The name under which a packet is written until it is ended: no tosser or
// mailer picks up a name ending in ".tmp".
std::string temporary_packet_name(std::string_view name);
// Puts the node's forwarding packet, as far as it is written, on disk and
// records its length in its ForwardRecord (forward_record.h) with the node's
// address; nothing happens when that packet is not being written or has not
// grown since its last record. A failed write, sync or record is fatal
// ("Cannot write to " and the packet's path).
void commit_forward_packet(frame::Run& run, PacketState& state, int node_index);
// What commit_forward_packet writes, for a caller that writes it as a step
// of its own commit: the packet put on disk first (stage_forward_packet),
// then the record that counts its length, with the record's path; nullopt
// when the packet is not being written or has not grown since its record.
// Once the record is in place, forward_record_written counts its length.
struct ForwardRecordWrite {
  std::string path;
  ForwardRecord record;
};
std::optional<ForwardRecordWrite> forward_record_due(frame::Run& run, PacketState& state,
                                                     int node_index);
void forward_record_written(PacketState& state, int node_index, std::uint32_t length);
// Takes the copies written to the node's forwarding packet past `length`
// out again (a message found to be a duplicate once its copies were
// written). A packet that then holds only its header and that no record
// names yet is removed as if it had never been made. A failed cut is fatal
// ("Cannot write to " and the packet's path).
void withdraw_forward_copies(frame::Run& run, PacketState& state, int node_index,
                             std::int64_t length);
// The first half of commit_forward_packet: the packet as far as it is
// written put on disk (a failure fatal as there), so that a caller learns
// of a full disk before it writes anything that counts on the copies. The
// record, a few bytes, follows with commit_forward_packet.
void stage_forward_packet(frame::Run& run, PacketState& state, int node_index);
// Writes the terminator, puts the packet on disk, closes the stream and
// gives the packet its final name. Nothing happens when that packet is not
// being written. A write, sync or rename that failed is fatal ("Cannot write
// to " and the path), so a damaged packet never appears under its final
// name.
void end_packet(frame::Run& run, PacketState& state, int node_index, PacketKind kind);
// Ends the node's export packet for the export's commit: the terminator
// written and the packet put on disk and closed, still under its temporary
// name, which the commit's record renames (with the record beside it that
// the hand-over follows). Returns the packet's committed length (header and
// messages, no terminator). A failed write, sync or close is fatal
// ("Cannot write to " and the packet's path) and removes the temporary file,
// which nothing counts on yet.
std::uint32_t close_export_packet(frame::Run& run, PacketState& state, int node_index);

}  // namespace marlvex::outbound
