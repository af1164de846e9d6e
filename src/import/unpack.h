// Unpacking the bundles that the mailer left in the FILE directory: each
// bundle whose name belongs to a configured node is unpacked with that node's
// unarchiver (chosen by the node's COMPRESS type, never by the file's
// content), deleted on success and its files moved into WORK, and moved to
// BAD on failure when a BAD directory is configured.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "frame/run.h"

namespace marlvex::import {

// The day codes of the bundle extensions, in the order they are searched.
inline constexpr std::array<const char*, 7> kDayCodes = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The four characters read from the last to the first with the weights 1, 16,
// 256 and 4096: "0"-"9" count their digit, "A"-"Z" their place in the
// alphabet + 9, anything else nothing; the sum kept in 16 bits.
std::uint16_t hex4_value(std::string_view four);

// Whether the bundle (its first 8 name characters, letter case aside) came from the
// node at that index. For a point system the first node is its boss, whose
// bundles are named "P" and the point number in 7 hexadecimal digits. Any
// other node's bundles are named by the net and node differences, node minus
// own, modulo 65536, in 4 + 4 hexadecimal digits; the own address is the main
// address, or for a node with USE_AKA each AKA of that number (the main
// address when none carries it, as the export sends from it then).
bool bundle_from_node(const config::Config& cfg, int node_index, std::string_view name8);

// The unarchiver call of a COMPRESS type; `work` is the folder it unpacks
// into (the private folder in WORK that unpack_bundles makes for the bundle).
struct UnpackCommand {
  const char* log_label;  // "UNZIP    : " ...
  const char* title;      // the window title; nullptr: started directly
  std::vector<std::string> args;
};
UnpackCommand unpack_command(config::Compress type, const std::string& bundle,
                             const std::string& work);
const std::string& unpack_program(const config::Config& cfg, config::Compress type);

// The archive type that a bundle's first bytes identify (the ZIP, ARJ, ARC
// or LZH signature), or none.
std::optional<config::Compress> archive_type(std::span<const std::uint8_t> head);

// Whether a name is eight hexadecimal digits, a dot and an extension of three
// characters: the bundles that current tossers name by the clock
// ("6b29cb27.su0") rather than by the net and node differences.
bool clock_named_bundle(std::string_view name);

// Unpacks every bundle of the configured nodes. A clock-named bundle that
// belongs to no node by its name is unpacked by the archiver its content
// identifies; its packets then meet the tosser's sender check like any other.
// The unarchiver gets an empty folder of its own inside WORK (see stage.h)
// as its directory argument; after it succeeded the bundle is deleted, and
// then its files are moved into WORK, a file whose name WORK holds already
// under a fresh name. A bundle that cannot be deleted is fatal, its files
// dropped. Symbolic links in FILE, and packets in WORK that are links, are
// left alone and reported. With INTERFACE BINKLEY the packets that lie in
// FILE on their own follow the bundles into WORK (bare_packets.h). Returns 0.
int unpack_bundles(frame::Run& run);

// Copies the bundle into the BAD directory and deletes it: 1 when done, 0
// when the copy could not be written or the bundle not deleted (the bundle
// stays, and no copy of it). The copy takes the bundle's own name, or, when
// BAD has that name (letter case aside, whatever the entry is), the name
// with another last character of the extension, then a fresh name: nothing
// in BAD is replaced or written through a link. moved_as gets the name used.
// A bundle or BAD file that cannot be opened is fatal.
int move_to_bad(frame::Run& run, const std::string& bundle_path, const std::string& file_name,
                std::string* moved_as = nullptr);

}  // namespace marlvex::import
