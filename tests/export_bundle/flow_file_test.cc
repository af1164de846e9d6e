#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "outbound/bundle.h"
#include "fixture.h"

namespace marlvex::outbound {
namespace {

using marlvex::testing::read_bytes;
using testing::node;

TEST(FlowEntry, DosPacketFolderKeepsTheConfiguredForm) {
  testing::BundleRun r;
  setenv("MARLVEX_DRIVE_C", r.dir.path().c_str(), 1);
  std::filesystem::create_directories(r.dir / "OUT");
  r.run.cfg.packet = "C:\\OUT\\";
  config::NodeEntry n = node({2, 280, 5, 0});
  n.flow_type = config::FlowType::kHold;
  r.run.cfg.nodes = {n};
  write_flow_entry(r.run, "0000fffc.MO0", 0);
  write_flow_entry(r.run, "0000fffc.MO1", 0);
  unsetenv("MARLVEX_DRIVE_C");
  EXPECT_EQ(read_bytes(r.dir / "OUT/01180005.HLO"),
            "^C:\\OUT\\0000fffc.MO0\r\n^C:\\OUT\\0000fffc.MO1\r\n");
}

TEST(FlowEntry, PosixPacketFolderIsWrittenInHostForm) {
  testing::BundleRun r;
  r.run.cfg.nodes = {node({2, 280, 2, 0})};
  write_flow_entry(r.run, "0000ffff.MO0", 0);
  EXPECT_EQ(read_bytes(r.out("01180002.FLO")), "^" + r.out("0000ffff.MO0") + "\r\n");
}

TEST(FlowEntry, AnExistingFlowFileIsAppendedToInItsOwnCase) {
  testing::BundleRun r;
  r.run.cfg.nodes = {node({2, 280, 2, 0})};
  marlvex::testing::write_bytes(r.out("01180002.flo"), "^/elsewhere/x.MO0\r\n");
  write_flow_entry(r.run, "0000ffff.MO0", 0);
  EXPECT_EQ(testing::file_names(r.dir / "out"), std::vector<std::string>{"01180002.flo"});
  EXPECT_EQ(read_bytes(r.out("01180002.flo")),
            "^/elsewhere/x.MO0\r\n^" + r.out("0000ffff.MO0") + "\r\n");
}

TEST(FlowEntryDeathTest, AFlowFileThatCannotBeOpenedIsFatal) {
  testing::BundleRun r;
  r.run.cfg.nodes = {node({2, 280, 2, 0})};
  r.run.cfg.packet = testing::config_dir(r.dir / "missing");
  EXPECT_EXIT(write_flow_entry(r.run, "0000ffff.MO0", 0), ::testing::ExitedWithCode(1),
              "Cannot open .*missing.01180002\\.FLO");
}

TEST(RescanSemaphores, CreatedEmptyAndTruncated) {
  testing::BundleRun r;
  marlvex::testing::write_bytes(r.dir / "fd/FDRESCAN.NOW", "old");
  create_rescan_semaphores(r.run);
  EXPECT_EQ(testing::file_names(r.dir / "fd"),
            (std::vector<std::string>{"FDRESCAN.NOW", "FMRESCAN.NOW"}));
  EXPECT_EQ(read_bytes(r.dir / "fd/FDRESCAN.NOW"), "");
  r.run.cfg.frontdoor = testing::config_dir(r.dir / "missing");
  create_rescan_semaphores(r.run);  // a failure is ignored
}

}  // namespace
}  // namespace marlvex::outbound
