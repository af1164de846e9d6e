#include "outbound/bso_path.h"

#include <cerrno>

#include "host/file.h"
#include "host/flag_file.h"
#include "host/path.h"
#include "util/format.h"

namespace marlvex::outbound {

namespace {

// The largest zone three hex digits can name.
constexpr std::uint16_t kMaxZone = 0xFFF;

struct FlavourLetters {
  Flavour flavour;
  char netmail;  // ?ut
  char flow;     // ?lo
};

// Normal mail is "out" for a packet but "flo" for a flow file.
constexpr FlavourLetters kFlavourLetters[] = {
    {Flavour::kImmediate, 'i', 'i'}, {Flavour::kCrash, 'c', 'c'}, {Flavour::kDirect, 'd', 'd'},
    {Flavour::kNormal, 'o', 'f'},    {Flavour::kHold, 'h', 'h'},
};

// FLOW_TYPE as this program has always written it: IMMEDIATE as a crash flow
// file and CRASH as a direct one, which is how BinkleyTerm-era set-ups used
// the keyword. The outbound's own letters would read IMMEDIATE as "i" and
// CRASH as "c"; binkd calls at once for every flavour but hold, so the choice
// changes only the order in which it sends. Changing a row here changes every
// file the program names by FLOW_TYPE.
struct FlowTypeFlavour {
  config::FlowType type;
  Flavour flavour;
};
constexpr FlowTypeFlavour kFlowTypeFlavours[] = {
    {config::FlowType::kNormal, Flavour::kNormal},
    {config::FlowType::kHold, Flavour::kHold},
    {config::FlowType::kImmediate, Flavour::kCrash},
    {config::FlowType::kCrash, Flavour::kDirect},
};

bool is_dot_name(std::string_view name) { return name.empty() || name == "." || name == ".."; }

}  // namespace

std::string file_extension(FileKind kind, Flavour flavour) {
  if (kind == FileKind::kBusy) return "bsy";
  for (const auto& row : kFlavourLetters) {
    if (row.flavour != flavour) continue;
    std::string ext(1, kind == FileKind::kNetmail ? row.netmail : row.flow);
    ext += kind == FileKind::kNetmail ? "ut" : "lo";
    return ext;
  }
  return kind == FileKind::kNetmail ? "out" : "flo";
}

Flavour flow_type_flavour(config::FlowType type) {
  for (const auto& row : kFlowTypeFlavours)
    if (row.type == type) return row.flavour;
  return Flavour::kNormal;
}

Flavour netmail_flavour(bool crash, bool hold, bool immediate, config::FlowType node_flow) {
  if (hold) return Flavour::kHold;
  if (immediate) return Flavour::kImmediate;
  if (crash) return Flavour::kCrash;
  return flow_type_flavour(node_flow);
}

BsoNames bso_names(std::uint16_t main_zone, const config::FtnAddress& address) {
  BsoNames names;
  std::uint16_t zone = address.zone == 0 ? main_zone : address.zone;
  if (zone != main_zone) {
    if (zone > kMaxZone) {
      names.error = PlaceError::kZoneTooLarge;
      return names;
    }
    names.zone_suffix = util::format(".%03x", unsigned{zone});
  }
  std::string node = util::format("%04x%04x", unsigned{address.net}, unsigned{address.node});
  if (address.point == 0) {
    names.stem = node;
  } else {
    names.point_folder = node + ".pnt";
    names.stem = util::format("%08x", unsigned{address.point});
  }
  return names;
}

std::string NodeOutbound::file(FileKind kind, Flavour flavour) const {
  return folder + "/" + stem + "." + file_extension(kind, flavour);
}

PlaceResult node_outbound(std::string_view packet_dir, std::uint16_t main_zone,
                          const config::FtnAddress& address) {
  PlaceResult result;
  auto host = host::resolve_path(packet_dir);
  if (!host) {
    result.error = PlaceError::kNoFolder;
    return result;
  }
  std::string base = *host;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::size_t slash = base.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(base)
                                                     : std::string_view(base).substr(slash + 1);
  // The zone folders are named after PACKET's last component, so PACKET
  // must have one ("/", "." or an empty setting has none).
  if (is_dot_name(last)) {
    result.error = PlaceError::kNoFolder;
    return result;
  }
  BsoNames names = bso_names(main_zone, address);
  if (names.error != PlaceError::kNone) {
    result.error = names.error;
    return result;
  }
  NodeOutbound& where = result.where;
  where.base = base;
  where.zone_folder = base + names.zone_suffix;
  where.folder =
      names.point_folder.empty() ? where.zone_folder : where.zone_folder + "/" + names.point_folder;
  where.stem = names.stem;
  return result;
}

bool make_node_folders(const NodeOutbound& where) {
  if (!host::is_directory(where.base)) {
    errno = ENOENT;
    return false;
  }
  if (where.zone_folder != where.base && !host::make_directory_exact(where.zone_folder))
    return false;
  if (where.folder != where.zone_folder && !host::make_directory_exact(where.folder)) return false;
  return true;
}

}  // namespace marlvex::outbound
