/*
 * Checks where the flow file of a node lies and what is written into it for a Binkley-style
 * mailer, and the semaphore files that make FrontDoor rescan. flow_file_place works out the path
 * from the configuration and the node's address, and write_flow_entry appends one line for a
 * bundle, making zone and point folders as needed. The tests compare both with the files found in
 * a fresh scratch folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "outbound/bundle.h"
#include "fixture.h"

namespace marlvex::outbound {
namespace {

namespace fs = std::filesystem;
using marlvex::testing::read_bytes;
using testing::node;

// Every file under the folder, by its path relative to it.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

// A place is made of hex numbers. For 3:633/2.7 with the main address in zone 2, the zone gives
// the folder out.003, net 633 and node 2 give 02790002.pnt, and the point gives 00000007.flo. The
// extension follows the flow type: flo, hlo, clo or dlo.
struct PlaceCase {
  const char* what;
  config::FtnAddress node;
  config::FlowType flow;
  const char* packet_on_disk;  // the PACKET folder as it is on disk
  const char* packet;          // PACKET as configured: DIR/ is the scratch folder, C: maps to it
  const char* flow_file;       // where the flow file is, relative to the scratch folder
  const char* line;            // its line for the bundle 0000fffc.MO0 (DIR/ as above)
};

// Our main address is 2:280/1. A node of another zone, or a point, whose
// flow file lay in PACKET under its net and node would be offered to the
// wrong system by the mailer.
const PlaceCase kPlaces[] = {
    {"node of the main zone",
     {2, 280, 5, 0},
     config::FlowType::kNormal,
     "out",
     "DIR/out\\",
     "out/01180005.flo",
     "^DIR/out/0000fffc.MO0"},
    {"FLOW_TYPE HOLD",
     {2, 280, 5, 0},
     config::FlowType::kHold,
     "out",
     "DIR/out\\",
     "out/01180005.hlo",
     "^DIR/out/0000fffc.MO0"},
    {"FLOW_TYPE IMMEDIATE",
     {2, 280, 5, 0},
     config::FlowType::kImmediate,
     "out",
     "DIR/out\\",
     "out/01180005.clo",
     "^DIR/out/0000fffc.MO0"},
    {"FLOW_TYPE CRASH",
     {2, 280, 5, 0},
     config::FlowType::kCrash,
     "out",
     "DIR/out\\",
     "out/01180005.dlo",
     "^DIR/out/0000fffc.MO0"},
    {"node of zone 1",
     {1, 105, 42, 0},
     config::FlowType::kNormal,
     "out",
     "DIR/out\\",
     "out.001/0069002a.flo",
     "^DIR/out/0000fffc.MO0"},
    {"zone 46, three hex digits",
     {46, 1, 2, 0},
     config::FlowType::kNormal,
     "out",
     "DIR/out\\",
     "out.02e/00010002.flo",
     "^DIR/out/0000fffc.MO0"},
    {"point of our own node",
     {2, 280, 1, 7},
     config::FlowType::kNormal,
     "out",
     "DIR/out\\",
     "out/01180001.pnt/00000007.flo",
     "^DIR/out/0000fffc.MO0"},
    {"point of another node of the main zone",
     {2, 280, 2, 12},
     config::FlowType::kHold,
     "out",
     "DIR/out\\",
     "out/01180002.pnt/0000000c.hlo",
     "^DIR/out/0000fffc.MO0"},
    {"point in zone 3",
     {3, 633, 2, 7},
     config::FlowType::kNormal,
     "out",
     "DIR/out\\",
     "out.003/02790002.pnt/00000007.flo",
     "^DIR/out/0000fffc.MO0"},
    {"DOS PACKET, node of zone 1",
     {1, 105, 42, 0},
     config::FlowType::kNormal,
     "OUT",
     "C:\\OUT\\",
     "OUT.001/0069002a.flo",
     "^C:\\OUT\\0000fffc.MO0"},
    {"DOS PACKET, point",
     {2, 280, 1, 7},
     config::FlowType::kNormal,
     "OUT",
     "C:\\OUT\\",
     "OUT/01180001.pnt/00000007.flo",
     "^C:\\OUT\\0000fffc.MO0"},
    {"PACKET in another letter case on disk",
     {1, 105, 42, 0},
     config::FlowType::kNormal,
     "Outbound",
     "DIR/OUTBOUND\\",
     "Outbound.001/0069002a.flo",
     "^DIR/Outbound/0000fffc.MO0"},
};

// Replaces the three letters DIR and keeps the slash after them. The search starts from the
// beginning each time, so it ends only if the scratch path brings in no new "DIR/".
std::string with_dir(std::string s, const std::string& dir) {
  for (std::size_t at; (at = s.find("DIR/")) != std::string::npos;) s.replace(at, 3, dir);
  return s;
}

TEST(FlowEntry, EachAddressHasItsFlowFileInItsZoneAndPointFolder) {
  for (const PlaceCase& c : kPlaces) {
    SCOPED_TRACE(c.what);
    testing::BundleRun r;
    const std::string dir = r.dir.path();
    setenv("MARLVEX_DRIVE_C", dir.c_str(), 1);
    // The fixture has already made a folder "out". It goes first, so that the folder of the case
    // is the only one that PACKET can match when letter case is ignored.
    fs::remove_all(r.dir / "out");
    fs::create_directories(r.dir / c.packet_on_disk);
    r.run.cfg.packet = with_dir(c.packet, dir);
    config::NodeEntry n = node(c.node);
    n.flow_type = c.flow;
    r.run.cfg.nodes = {n};

    // The place is asked for before anything is written, so the path has to be right even while
    // the zone and point folders do not exist yet.
    FlowPlace place = flow_file_place(r.run.cfg, n);
    EXPECT_EQ(place.error, outbound::PlaceError::kNone);
    EXPECT_EQ(place.path, dir + "/" + c.flow_file);
    write_flow_entry(r.run, "0000fffc.MO0", 0);
    // The environment outlives the test, so the drive mapping is removed again.
    unsetenv("MARLVEX_DRIVE_C");
    // The folders the mailer looks in, made under exactly these names, and
    // nothing else beside them.
    EXPECT_EQ(tree(r.dir.path() + "/" + c.packet_on_disk + "/.."),
              (std::vector<std::string>{"MARLVEX.LOG", c.flow_file}));
    EXPECT_EQ(read_bytes(dir + "/" + c.flow_file), with_dir(c.line, dir) + "\r\n");
  }
}

// The zone is a folder extension of three hex digits: 4095 still fits as fff, while 4096 would
// need a fourth and is reported as an error.
TEST(FlowEntry, AZoneThatTheOutboundCannotNameHasNoPlace) {
  testing::BundleRun r;
  EXPECT_EQ(flow_file_place(r.run.cfg, node({4096, 1, 1, 0})).error,
            outbound::PlaceError::kZoneTooLarge);
  EXPECT_EQ(flow_file_place(r.run.cfg, node({4095, 1, 1, 0})).path,
            r.dir.path() + "/out.fff/00010001.flo");
}

// Each call adds a complete line ending in CR LF, so a second bundle for the node never overwrites
// or joins the first. The ^ in front asks the mailer to delete the bundle once it is sent.
TEST(FlowEntry, LinesAreAppendedWhole) {
  testing::BundleRun r;
  r.run.cfg.nodes = {node({2, 280, 2, 0})};
  write_flow_entry(r.run, "0000ffff.MO0", 0);
  write_flow_entry(r.run, "0000ffff.MO1", 0);
  EXPECT_EQ(read_bytes(r.out("01180002.flo")),
            "^" + r.out("0000ffff.MO0") + "\r\n^" + r.out("0000ffff.MO1") + "\r\n");
}

TEST(FlowEntry, AnExistingFlowFileIsAppendedToInItsOwnCase) {
  testing::BundleRun r;
  r.run.cfg.nodes = {node({2, 280, 2, 0})};
  // The name on disk differs from the one flow_file_place builds only in letter case; a second
  // file 01180002.flo beside it would split the node's entries.
  marlvex::testing::write_bytes(r.out("01180002.FLO"), "^/elsewhere/x.MO0\r\n");
  write_flow_entry(r.run, "0000ffff.MO0", 0);
  EXPECT_EQ(testing::file_names(r.dir / "out"), std::vector<std::string>{"01180002.FLO"});
  EXPECT_EQ(read_bytes(r.out("01180002.FLO")),
            "^/elsewhere/x.MO0\r\n^" + r.out("0000ffff.MO0") + "\r\n");
}

TEST(FlowEntryDeathTest, AFlowFileThatCannotBeOpenedIsFatal) {
  testing::BundleRun r;
  r.run.cfg.nodes = {node({2, 280, 2, 0})};
  r.run.cfg.packet = testing::config_dir(r.dir / "missing");
  // The folder of PACKET itself is not created, so opening the file fails. In the pattern the dot
  // after "missing" matches whichever separator the message shows.
  EXPECT_EXIT(write_flow_entry(r.run, "0000ffff.MO0", 0), ::testing::ExitedWithCode(1),
              "Cannot open .*missing.01180002\\.flo");
}

TEST(RescanSemaphores, CreatedEmptyAndTruncated) {
  testing::BundleRun r;
  marlvex::testing::write_bytes(r.dir / "fd/FDRESCAN.NOW", "old");
  create_rescan_semaphores(r.run);
  EXPECT_EQ(testing::file_names(r.dir / "fd"),
            (std::vector<std::string>{"FDRESCAN.NOW", "FMRESCAN.NOW"}));
  EXPECT_EQ(read_bytes(r.dir / "fd/FDRESCAN.NOW"), "");
  // The FrontDoor folder is now one that does not exist; the call has to return normally all the
  // same.
  r.run.cfg.frontdoor = testing::config_dir(r.dir / "missing");
  create_rescan_semaphores(r.run);  // a failure is ignored
}

}  // namespace
}  // namespace marlvex::outbound
