// Test support: a scratch installation for the import, its configuration
// built in memory: main address 2:280/5, link 2:280/4, areas ECHO1, DUPES
// (DUPE) and TRANSIT (NOBASE), and the netmail and lost-mail bases.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "frame/run.h"
#include "import/import_phase.h"
#include "import/packet_builder.h"

namespace marlvex::testing {

class Install {
 public:
  Install() {
    for (const char* dir : {"in", "work", "echo1", "dupes", "netmail", "lost"})
      std::filesystem::create_directories(d / dir);
    create_base(d / "echo1/MSGS");
    create_base(d / "dupes/MSGS");
    create_base(d / "netmail/MATRIX");
    create_base(d / "lost/LOST");
    run.out.console = host::Console(false);
    run.out.no_bell = true;
    run.out.log = host::File::open(d / "LOG", "a");
    config::Config& cfg = run.cfg;
    cfg.origin = {2, 280, 5, 0};
    config::AkaEntry aka;
    aka.address = {2, 281, 7, 0};
    aka.number = 1;
    cfg.akas = {aka};
    config::NodeEntry link;
    link.address = {2, 280, 4, 0};
    cfg.nodes = {link};
    cfg.file = d / "in\\";
    cfg.work = d / "work\\";
    cfg.dupe_check = 10;
    add_area("ECHO1", d / "echo1", "MSGS", config::BaseMode::kNormal);
    add_area("DUPES", d / "dupes", "MSGS", config::BaseMode::kDupeCheck);
    add_area("TRANSIT", "", "MSGS", config::BaseMode::kNoBase);
    // The count covers the three conferences added so far. NET_MAIL and LOST_MAIL stand behind
    // them in the table, at the indexes area_count and area_count + 1, so they must be added last.
    cfg.area_count = 3;
    add_area("NET_MAIL", d / "netmail\\", "MATRIX", config::BaseMode::kNormal);
    add_area("LOST_MAIL", d / "lost\\", "LOST", config::BaseMode::kNormal);
  }

  // Appends behind the special areas when a test calls it later. Such a test has to rotate
  // NET_MAIL and LOST_MAIL back to the end and raise area_count itself.
  void add_area(const std::string& name, const std::string& dir, const std::string& file,
                config::BaseMode mode) {
    config::AreaEntry a;
    a.name = name;
    a.base_dir = dir;
    a.base_file = file;
    a.base_mode = mode;
    run.cfg.areas.push_back(a);
  }

  struct Output {
    std::string out;
    std::string err;
  };

  // Leaves the packets in WORK and runs the import phase with a fresh state.
  Output import(const std::vector<std::pair<std::string, std::string>>& packets) {
    // The files go straight into WORK. The configuration in run lives on from call to call, so a
    // second import adds to the counts and export pointers of the first.
    for (const auto& [name, bytes] : packets) write_bytes(d / ("work/" + name), bytes);
    import::ImportState state(run);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    import::import_phase(run, state);
    Output o;
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
  }
  Output import(const std::string& packet) { return import({{"0001.PKT", packet}}); }

  std::vector<StoredMessage> base(const std::string& rel) {
    std::vector<std::string> faults;
    auto messages = read_base(d / rel, &faults);
    // Reading a base also checks its soundness, so a test that looks at texts fails on a damaged
    // base as well.
    EXPECT_EQ(faults, std::vector<std::string>{}) << rel;
    return messages;
  }
  std::vector<std::string> texts(const std::string& rel) {
    std::vector<std::string> t;
    for (const auto& m : base(rel)) t.push_back(m.text);
    return t;
  }
  std::string log() {
    // The log is still open in this process, so what it has buffered must reach the disk before
    // the file is read.
    run.out.log.flush();
    return read_bytes(d / "LOG");
  }
  std::vector<std::string> work_files() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(d / "work"))
      names.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters: in_folder is built from d, and on destruction run goes
  // first and d last, so the folder outlives the log file that run holds open in it.
  ScratchDir d;
  InFolder in_folder{d.path()};
  frame::Run run;
};

}  // namespace marlvex::testing
