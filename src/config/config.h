// The configuration data model: the settings of MARLVEX.CFG, the AKA, node and
// area tables with the two pseudo-areas, and the FidoNet address type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlvex::config {

struct FtnAddress {
  std::uint16_t zone = 2;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  friend bool operator==(const FtnAddress&, const FtnAddress&) = default;
};

// "Z:N/F" or "Z:N/F.P" (the point only when it is not 0), numbers printed with %d.
std::string address_text(const FtnAddress& a);

enum class Compress : std::uint8_t { kZip = 0, kArc = 1, kArj = 2, kLzh = 3 };
enum class FlowType : std::uint8_t { kNormal = 0, kHold = 1, kImmediate = 2, kCrash = 3 };
enum class Interface : std::uint16_t { kNone = 0, kBinkley = 1, kFrontDoor = 2 };
enum class NetToss : std::uint16_t { kBoth = 0, kPcboard = 1, kFrontDoor = 2 };
enum class BaseMode : std::uint8_t { kNoBase = 0, kNormal = 1, kDupeCheck = 2 };

// Limits of the tables and texts.
constexpr int kMaxAkas = 10;
constexpr int kMaxNodes = 30;
constexpr int kMaxAreas = 1024;                // configured areas
constexpr int kAreaTableSize = kMaxAreas + 2;  // with NET_MAIL and LOST_MAIL
constexpr int kAreaNameWidth = 20;
// A directory keeps up to 64 characters of its value and ends with the
// separator of its form (a backslash appended to a DOS-form value, a '/' that
// a POSIX-form value has or gets), so a given directory holds up to 65 characters.
constexpr int kDirWidth = 64;
constexpr int kTagWidth = 64;                 // TAG
constexpr int kDomainWidth = 20;              // DOMAIN, AKA_DOMAIN
constexpr int kSysopWidth = 29;               // SYSOP, global and per node
constexpr int kProgramWidth = 64;             // ZIP ... UNLZH
constexpr int kOriginTextWidth = 79;          // AKA_TAG
constexpr int kPasswordWidth = 20;            // PASSWORD
constexpr int kPacketPasswordWidth = 8;       // PACKET_PASSWORD: the packet header's field
constexpr int kBaseFileWidth = 12;            // AREA_MSGS: all 12 characters are kept
constexpr int kAreaListMax = kAreaTableSize;  // numbers kept from one NODE line

inline constexpr const char kDefaultDomain[] = "fidonet";

struct AkaEntry {
  FtnAddress address;
  std::string origin_text;  // AKA_TAG, up to 79 characters
  std::string domain;       // AKA_DOMAIN, up to 20 characters
  std::uint8_t number = 0;  // the digit of the AKA line
  bool to_add = false;      // working flag of the SEEN-BY merge
};

struct NodeEntry {
  FtnAddress address;
  std::string sysop_name;  // up to 29 characters
  std::uint8_t sysop_name_length = 0;
  Compress compress = Compress::kZip;
  FlowType flow_type = FlowType::kNormal;
  std::vector<std::uint16_t> area_list;  // area numbers of the AREA lines
  std::uint16_t area_count = 0;
  bool selected = false;
  std::uint8_t use_aka = 0;  // 0 = main address, n = first AKA numbered n
  std::uint16_t level = 0;
  std::uint16_t config_line = 0;  // lines read before the NODE line
  std::string password;           // upper case, up to 20 characters
  // The password of the packets we make for the node and of those it sends
  // us, as written, up to 8 characters; empty: none sent, none checked.
  std::string packet_password;

  bool carries(std::uint16_t area_number) const;
};

// The export pointer that follows message number n. The numbers come from
// bases and MARLVEX.CNF, which may be garbled: the largest one stays.
constexpr std::int32_t pointer_after(std::int32_t n) { return n < INT32_MAX ? n + 1 : INT32_MAX; }

struct AreaEntry {
  std::int16_t number = 0;
  std::string name;                // upper case, up to 20 characters
  std::string base_dir;            // as written; the pseudo-areas keep their separator
  std::string base_file = "MSGS";  // AREA_MSGS, up to 12 characters
  std::int32_t export_pointer = 0;
  std::int32_t exported_total = 0;
  std::int32_t imported_total = 0;
  // Messages of the BBS not yet exported that an IMPORT into the area passed
  // over (its export pointer goes past them); this run only, never saved.
  std::int32_t passed_over = 0;
  bool in_state_file = false;
  std::uint16_t imported_this_run = 0;
  std::uint16_t exported_this_run = 0;
  BaseMode base_mode = BaseMode::kNormal;
  std::uint16_t level = 0;
};

struct Config {
  FtnAddress origin;
  std::string tag;                      // 64
  std::string domain = kDefaultDomain;  // 20
  std::string sysop;                    // 29
  std::string net_mail, lost_mail, mail, pcboard, frontdoor, file, work, packet, bad;
  std::string zip = "PKZIP", arc = "PKARC", arj = "ARJ", lzh = "LZH";
  std::string unzip = "PKUNZIP", unarc = "PKXARC", unarj = "ARJ", unlzh = "LZH";
  Interface interface = Interface::kFrontDoor;
  NetToss net_toss = NetToss::kPcboard;
  bool network = false;
  bool ignore_echo = true;
  bool no_bell = false;
  std::uint16_t dupe_check = 200;
  std::uint16_t max_msgs = 9999;
  // ROUTE: the link node that gets the netmail no other way reaches (the
  // uplink); always the address of a configured NODE. With INTERFACE BINKLEY
  // it makes netmail leave through the outbound instead of the netmail folder.
  std::optional<FtnAddress> route;

  std::vector<AkaEntry> akas;
  std::vector<NodeEntry> nodes;
  // Configured areas in AREA-line order, then NET_MAIL, then LOST_MAIL.
  std::vector<AreaEntry> areas;
  int area_count = 0;  // configured areas; also the position of NET_MAIL

  int aka_count() const { return static_cast<int>(akas.size()); }
  int node_count() const { return static_cast<int>(nodes.size()); }
  AreaEntry& net_mail_area() { return areas[area_count]; }
  AreaEntry& lost_mail_area() { return areas[area_count + 1]; }
  // The first AKA in table order that carries the number, or nullptr.
  const AkaEntry* aka_by_number(std::uint8_t number) const;
  // The index of the link node with exactly this address, or -1.
  int node_index(const FtnAddress& address) const;
};

}  // namespace marlvex::config
