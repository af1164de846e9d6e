/*
 * Writes sets of one-message packets and builds the argument lists that pack them into a bundle
 * and unpack it again. Nothing here starts a program: the caller runs the lists, the packing one
 * in the packets' folder, because write_small_packets returns bare names without a path.
 * packets_in then gives a count to compare with the number written.
 */
#include "bundles.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "feed.h"

namespace marlvex::bench {

namespace fs = std::filesystem;

// kZip leaves the switch for the shared return at the end, so a value outside the enumerators
// still gets a name.
const char* kind_name(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kArc:
      return "ARC";
    case ArchiveKind::kArj:
      return "ARJ";
    case ArchiveKind::kLzh:
      return "LZH";
    case ArchiveKind::kZip:
      break;
  }
  return "ZIP";
}

std::vector<std::string> write_small_packets(const std::string& dir, int count) {
  std::vector<std::string> names;
  FeedOptions fo;
  fo.messages = 1;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.PKT", i);
    // Packet 1 uses seed 1995 and packet 2 uses 1996; with one seed for all, each file would hold
    // the same message 0.
    fo.seed = 1994 + static_cast<std::uint64_t>(i);
    if (!write_feed(dir + "/" + name, fo, nullptr)) return {};
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> pack_command(ArchiveKind kind, const std::string& bundle,
                                      const std::vector<std::string>& packets) {
  std::vector<std::string> argv;
  switch (kind) {
    case ArchiveKind::kZip:
      argv = {"zip", "-q", "-j", bundle};
      break;
    case ArchiveKind::kArc:
      argv = {"arc", "as", bundle};  // stored: Debian's arc squeezes wrongly
      break;
    case ArchiveKind::kArj:
      argv = {"arj", "a", "-e", "-i", "-y", bundle};
      break;
    case ArchiveKind::kLzh:
      argv = {"jlha", "a1", bundle};
      break;
  }
  argv.insert(argv.end(), packets.begin(), packets.end());
  return argv;
}

std::vector<std::string> unpack_command(ArchiveKind kind, const std::string& adapters,
                                        const std::string& bundle, const std::string& into) {
  switch (kind) {
    case ArchiveKind::kArc:
      return {adapters + "/PKXARC", "-R", bundle, into};
    case ArchiveKind::kArj:
      return {adapters + "/ARJ", "E", "-U", bundle, into};
    case ArchiveKind::kLzh:
      return {adapters + "/LZH", "E", bundle, into};
    case ArchiveKind::kZip:
      break;
  }
  return {adapters + "/PKUNZIP", "-O", bundle, into};
}

int packets_in(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  // A folder that cannot be opened sets ec and ends the loop at once, giving 0.
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".PKT" || ext == ".pkt")) ++n;
  }
  return n;
}

}  // namespace marlvex::bench
