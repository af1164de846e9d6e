// Fixtures of the bundling tests: a run in a scratch folder with PACKET,
// MAIL and FRONTDOOR folders, link nodes, a fixed clock, and packets made as
// the export leaves them.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "outbound/packets.h"
#include "frame/run.h"
#include "outbound/msg_folder.h"
#include "support/run_binary.h"

namespace marlvex::outbound::testing {

// Monday 7 March 1994, 21:05:30 UTC.
constexpr std::time_t kMonday = 763074330;

inline void fix_clock(std::time_t t) {
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("MARLVEX_NOW", std::to_string(static_cast<long long>(t)).c_str(), 1);
}

inline config::NodeEntry node(config::FtnAddress a, std::uint8_t use_aka = 0) {
  config::NodeEntry n;
  n.address = a;
  n.use_aka = use_aka;
  return n;
}

inline config::AkaEntry aka(std::uint8_t number, config::FtnAddress a, const char* domain) {
  config::AkaEntry e;
  e.number = number;
  e.address = a;
  e.domain = domain;
  return e;
}

// A folder as the configuration keeps it: the path and its trailing '/'.
inline std::string config_dir(const std::string& host_dir) { return host_dir + "/"; }

struct BundleRun {
  marlvex::testing::ScratchDir dir;
  frame::Run run;
  PacketState state;
  outbound::MsgFolder folder;

  BundleRun() {
    fix_clock(kMonday);
    for (const char* sub : {"out", "mail", "fd"}) std::filesystem::create_directories(dir / sub);
    run.out.console = host::Console(false);
    run.out.no_bell = true;
    run.out.log = host::File::open(dir / "MARLVEX.LOG", "a");
    run.cfg.origin = {2, 280, 1, 0};
    run.cfg.sysop = "Sysop Name";
    run.cfg.packet = config_dir(dir / "out");
    run.cfg.mail = config_dir(dir / "mail");
    run.cfg.frontdoor = config_dir(dir / "fd");
    run.cfg.interface = config::Interface::kBinkley;
  }

  std::string out(const std::string& name) const { return dir / ("out/" + name); }

  // Names the packets of every configured node and creates the export packets
  // of the nodes given, each with its header and no message yet.
  void make_packets(const std::vector<int>& nodes) {
    prepare_packets(run, state, PacketMode::kExport);
    for (int i : nodes) open_packet(run, state, i, PacketKind::kExport);
  }

  std::string log() {
    run.out.log.flush();
    return marlvex::testing::read_bytes(dir / "MARLVEX.LOG");
  }
};

// An executable shell script in the folder.
inline std::string write_script(const std::string& path, const std::string& body) {
  marlvex::testing::write_bytes(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::vector<std::string> file_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace marlvex::outbound::testing
