// The BinkleyTerm-style outbound that binkd reads: where the files for one
// FidoNet address go, and their names.
//
// - The main address's zone uses the PACKET folder itself. Another zone Z
//   uses the sibling folder named PACKET's last component, "." and Z as three
//   lower-case hex digits ("outb" -> "outb.001"). Zones above 4095 are
//   refused: three digits cannot name them, and binkd aborts on such a zone.
//   Zone 0 stands for the main address's zone.
// - A node's files are NNNNnnnn.ext (net and node as four hex digits each) in
//   its zone's folder; a point's files are 0000PPPP.ext (the point as eight hex
//   digits) in the folder NNNNnnnn.pnt under its node's zone folder.
// - Everything this layer adds to PACKET (zone extension, .pnt folder, file
//   names) is lower case: binkd looks only in the lower-case folders it
//   builds. PACKET itself keeps the spelling it has on disk, as binkd's own
//   configuration names it ("OUTB" -> "OUTB.001").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"

namespace marlvex::outbound {

// How urgently the mailer is to send a node's files, in the order binkd
// works through them.
enum class Flavour : std::uint8_t { kImmediate, kCrash, kDirect, kNormal, kHold };

enum class FileKind : std::uint8_t {
  kNetmail,  // a packet of netmail: ?ut
  kFlow,     // a list of files to send: ?lo
  kBusy,     // the busy flag: bsy (no flavour)
};

// The extension of a file of that kind and flavour: "cut", "flo", "bsy".
std::string file_extension(FileKind kind, Flavour flavour);

// The flavour of a node's files from its FLOW_TYPE, from one table (see the .cc).
Flavour flow_type_flavour(config::FlowType type);

// The flavour of a netmail from its routing options: HOLD keeps it for the
// other side to call whatever else is asked, then IMM, then CRASH; without
// any of them the node's FLOW_TYPE decides.
Flavour netmail_flavour(bool crash, bool hold, bool immediate, config::FlowType node_flow);

enum class PlaceError : std::uint8_t {
  kNone,
  kZoneTooLarge,  // zone above 4095
  kNoFolder,      // PACKET is empty, names no folder, or its drive has no mapping
};

// The names inside the outbound for one address, without the PACKET folder.
struct BsoNames {
  PlaceError error = PlaceError::kNone;
  std::string zone_suffix;   // "" for the main zone, else ".001"
  std::string point_folder;  // "" for a node, else "0118002a.pnt"
  std::string stem;          // "0118002a", or "00000007" for a point
};

BsoNames bso_names(std::uint16_t main_zone, const config::FtnAddress& address);

// Where one address's files live on disk.
struct NodeOutbound {
  std::string base;         // host path of PACKET, without a trailing slash
  std::string zone_folder;  // base, or the sibling folder of another zone
  std::string folder;       // zone_folder, or the point's .pnt folder in it
  std::string stem;         // the file name without its extension
  // The host path of the address's file of that kind.
  std::string file(FileKind kind, Flavour flavour = Flavour::kNormal) const;
};

struct PlaceResult {
  PlaceError error = PlaceError::kNone;
  NodeOutbound where;
};

// The folder and stem for an address, with PACKET given as configured (DOS
// or POSIX form, with or without its trailing backslash). PACKET is looked up
// on disk without regard to letter case; nothing is created.
PlaceResult node_outbound(std::string_view packet_dir, std::uint16_t main_zone,
                          const config::FtnAddress& address);

// Creates the address's zone folder and .pnt folder when missing, under
// exactly their lower-case names. PACKET itself must exist: a mistyped PACKET
// never makes new folders. False with errno set on failure.
bool make_node_folders(const NodeOutbound& where);

}  // namespace marlvex::outbound
