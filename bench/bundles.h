// Bundles of many small packets for the unpack rows: packets of one message
// each, written with the feed generator, and packed with one call of the
// Debian tool of each archive type, as a link's tosser would send them.
#pragma once

#include <string>
#include <vector>

namespace marlvex::bench {

enum class ArchiveKind { kZip, kArc, kArj, kLzh };
inline constexpr ArchiveKind kArchiveKinds[] = {ArchiveKind::kZip, ArchiveKind::kArc,
                                                ArchiveKind::kArj, ArchiveKind::kLzh};

const char* kind_name(ArchiveKind kind);

// Writes `count` packets from the uplink, one message each, into the folder
// under the names 00000001.PKT, 00000002.PKT, ...; their names, or nothing
// when a file cannot be written.
std::vector<std::string> write_small_packets(const std::string& dir, int count);

// The tool's command line that packs the named packets of the folder it runs
// in into the bundle (a name in that folder).
std::vector<std::string> pack_command(ArchiveKind kind, const std::string& bundle,
                                      const std::vector<std::string>& packets);

// The adapter's command line that unpacks the bundle into the folder.
std::vector<std::string> unpack_command(ArchiveKind kind, const std::string& adapters,
                                        const std::string& bundle, const std::string& into);

// The *.PKT files of a folder, letter case aside.
int packets_in(const std::string& dir);

}  // namespace marlvex::bench
