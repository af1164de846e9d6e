// The record of a forwarding packet whose copies are on disk. Under TOSS a
// link's forwarded copies collect in its forwarding packet, which is only
// bundled at the end of the run, while each inbound packet is deleted as
// soon as its messages are stored. So before an inbound packet is deleted,
// the forwarding packets are put on disk and their length recorded here;
// once a packet is bundled and handed to the mailer its record goes. A run
// that was killed leaves the record behind, and the next EXPORT or TOSS
// bundles what it names for its node (resume_forwarding in bundle.h).
//
// The same record goes with every ended export packet: the export's commit
// puts the packet in place with its record beside it, which counts as
// handed over for the export pointers, and the hand-over follows the record
// (a run killed on the way leaves it for the next run). A packet whose node
// was busy when it was to be bundled (binkd in a session with it) waits
// beside its record, export or forwarding, until a run finds the node free.
//
// The record sits beside the packet in the PACKET folder, named like the
// packet with the extension ".FWD" (no mailer or tosser reads it).
//
// ForwardRecord layout, 32 bytes: the tag "MVFW"; the node's zone, net,
// node and point (16-bit little-endian); the committed length of the
// packet as it is written (its header and whole messages, no terminator;
// 32-bit); the bundle the packet goes into once that is chosen, NUL-padded
// to 16 bytes (empty until then).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "util/bytes.h"

namespace marlvex::outbound {

constexpr std::size_t kForwardRecordSize = 32;
constexpr std::size_t kForwardBundleWidth = 16;
inline constexpr const char kForwardRecordExtension[] = ".FWD";

struct ForwardRecord {
  config::FtnAddress node;
  std::uint32_t length = 0;
  std::string bundle;  // at most 15 characters
};

std::array<std::uint8_t, kForwardRecordSize> encode_forward_record(const ForwardRecord& r);
// nullopt for anything but a whole record with its tag (a bundle name
// without its NUL within the field included, and one that holds "/", "\",
// ":" or "..").
std::optional<ForwardRecord> decode_forward_record(util::Bytes b);

// The record's file name for a packet's: the extension replaced by ".FWD".
std::string forward_record_name(std::string_view packet_name);

// Writes the record under its final name (a temporary file, then a rename);
// false when that fails.
bool write_forward_record(const std::string& path, const ForwardRecord& r);

}  // namespace marlvex::outbound
