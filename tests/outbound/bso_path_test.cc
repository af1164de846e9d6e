// Outbound paths: zone folders, point folders, flavours and letter case, as
// binkd reads them.
#include "outbound/bso_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/run_binary.h"

namespace marlvex::outbound {
namespace {

using config::FlowType;
using config::FtnAddress;
namespace fs = std::filesystem;

// These cases check naming alone; no folder is needed on disk.
TEST(BsoNames, ZonesPointsAndLimits) {
  struct Case {
    std::uint16_t main_zone;
    FtnAddress address;
    PlaceError error;
    const char* zone_suffix;
    const char* point_folder;
    const char* stem;
  };
  // The stem is net and node as four hex digits each. For a point that text names the .pnt folder
  // instead, and the stem becomes the point in eight digits: 3:633/2.7 gives 02790002.pnt and
  // 00000007. The zone suffix has three hex digits, so 46 is .02e, 4095 is .fff, and 4096 no
  // longer fits.
  const Case cases[] = {
      {2, {2, 280, 1, 0}, PlaceError::kNone, "", "", "01180001"},
      {2, {2, 280, 1, 7}, PlaceError::kNone, "", "01180001.pnt", "00000007"},
      {2, {1, 105, 42, 0}, PlaceError::kNone, ".001", "", "0069002a"},
      {2, {3, 633, 2, 7}, PlaceError::kNone, ".003", "02790002.pnt", "00000007"},
      {2, {46, 1, 1, 0}, PlaceError::kNone, ".02e", "", "00010001"},
      {2, {4095, 1, 1, 0}, PlaceError::kNone, ".fff", "", "00010001"},
      {2, {4096, 1, 1, 0}, PlaceError::kZoneTooLarge, "", "", ""},
      {2, {65535, 1, 1, 0}, PlaceError::kZoneTooLarge, "", "", ""},
      // Our own zone is never given an extension, however large.
      {4096, {4096, 1, 1, 0}, PlaceError::kNone, "", "", "00010001"},
      // Zone 0 is the main zone.
      {1, {0, 105, 42, 0}, PlaceError::kNone, "", "", "0069002a"},
      {2, {2, 65535, 65535, 65535}, PlaceError::kNone, "", "ffffffff.pnt", "0000ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(config::address_text(c.address));
    BsoNames n = bso_names(c.main_zone, c.address);
    EXPECT_EQ(n.error, c.error);
    // After an error the names mean nothing, so they are not compared.
    if (c.error != PlaceError::kNone) continue;
    EXPECT_EQ(n.zone_suffix, c.zone_suffix);
    EXPECT_EQ(n.point_folder, c.point_folder);
    EXPECT_EQ(n.stem, c.stem);
  }
}

TEST(BsoNames, FlowTypeAndNetmailFlavours) {
  // FLOW_TYPE keeps the letters the program has always written.
  EXPECT_EQ(file_extension(FileKind::kFlow, flow_type_flavour(FlowType::kNormal)), "flo");
  EXPECT_EQ(file_extension(FileKind::kFlow, flow_type_flavour(FlowType::kHold)), "hlo");
  // The names of FlowType and Flavour do not match up: FlowType::kImmediate gives the letter c and
  // FlowType::kCrash gives d, while Flavour::kCrash gives c and Flavour::kImmediate gives i.
  // Converting by name would change the files written for existing nodes.
  EXPECT_EQ(file_extension(FileKind::kFlow, flow_type_flavour(FlowType::kImmediate)), "clo");
  EXPECT_EQ(file_extension(FileKind::kFlow, flow_type_flavour(FlowType::kCrash)), "dlo");

  struct Case {
    bool crash, hold, immediate;
    FlowType node;
    const char* ext;
  };
  // A message's own flags win over the node's flow type, which counts only when none of the three
  // is set. Among the flags, hold beats immediate and immediate beats crash: crash with immediate
  // gives iut, and all three together give hut. A crash message to a node on hold still goes out
  // as cut.
  const Case cases[] = {
      {false, false, false, FlowType::kNormal, "out"},
      {false, false, false, FlowType::kHold, "hut"},
      {false, false, false, FlowType::kImmediate, "cut"},
      {false, false, false, FlowType::kCrash, "dut"},
      {true, false, false, FlowType::kHold, "cut"},
      {false, false, true, FlowType::kNormal, "iut"},
      {true, false, true, FlowType::kNormal, "iut"},
      {false, true, false, FlowType::kCrash, "hut"},
      {true, true, true, FlowType::kNormal, "hut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(
        file_extension(FileKind::kNetmail, netmail_flavour(c.crash, c.hold, c.immediate, c.node)),
        c.ext);
  }
}

// The scratch folder stands in for drive C:, so DOS settings resolve inside it. Drive Q: is left
// without a mapping for the refusal test.
class NodeOutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "fido/outb");
    ::setenv("MARLVEX_DRIVE_C", dir_.path().c_str(), 1);
    ::unsetenv("MARLVEX_DRIVE_Q");
  }
  // The environment belongs to the whole process, so the mapping is removed before it can reach
  // later tests.
  void TearDown() override { ::unsetenv("MARLVEX_DRIVE_C"); }
  // Cuts the scratch folder and the slash after it from a path. A path outside the folder comes
  // back whole, so a mismatch shows where it really pointed.
  std::string rel(const std::string& host) const {
    return host.substr(0, dir_.path().size()) == dir_.path() ? host.substr(dir_.path().size() + 1)
                                                             : host;
  }
  testing::ScratchDir dir_;
};

TEST_F(NodeOutboundTest, PathsFromDosAndPosixSettings) {
  struct Case {
    const char* packet;  // "@" stands for the scratch folder
    FtnAddress address;
    FileKind kind;
    Flavour flavour;
    const char* expected;
  };
  const char* dos = "C:\\FIDO\\OUTB\\";
  // A busy flag covers the address and not one flavour, so the kBsy rows expect .bsy whether the
  // flavour is kHold or kNormal.
  const FileKind kNet = FileKind::kNetmail, kFlo = FileKind::kFlow, kBsy = FileKind::kBusy;
  // clang-format off
  const Case cases[] = {
      {dos, {2, 280, 1, 0},  kFlo, Flavour::kNormal,    "fido/outb/01180001.flo"},
      {dos, {2, 280, 1, 0},  kNet, Flavour::kNormal,    "fido/outb/01180001.out"},
      {dos, {2, 280, 1, 0},  kNet, Flavour::kCrash,     "fido/outb/01180001.cut"},
      {dos, {2, 280, 1, 0},  kNet, Flavour::kDirect,    "fido/outb/01180001.dut"},
      {dos, {2, 280, 1, 0},  kNet, Flavour::kHold,      "fido/outb/01180001.hut"},
      {dos, {2, 280, 1, 0},  kNet, Flavour::kImmediate, "fido/outb/01180001.iut"},
      {dos, {2, 280, 1, 0},  kFlo, Flavour::kImmediate, "fido/outb/01180001.ilo"},
      {dos, {2, 280, 1, 0},  kBsy, Flavour::kHold,      "fido/outb/01180001.bsy"},
      {dos, {1, 105, 42, 0}, kFlo, Flavour::kHold,      "fido/outb.001/0069002a.hlo"},
      {dos, {2, 280, 1, 7},  kBsy, Flavour::kNormal,    "fido/outb/01180001.pnt/00000007.bsy"},
      {dos, {3, 633, 2, 7},  kNet, Flavour::kNormal,    "fido/outb.003/02790002.pnt/00000007.out"},
      // POSIX settings, with the backslash the reader appends, or without one.
      {"@/fido/outb\\", {1, 105, 42, 0}, kFlo, Flavour::kCrash,  "fido/outb.001/0069002a.clo"},
      {"@/fido/outb",    {2, 280, 1, 7},  kFlo, Flavour::kNormal, "fido/outb/01180001.pnt/00000007.flo"},
      // The setting's letter case gives way to the folder on disk, and the
      // zone folder is named after the folder on disk.
      {"@/FIDO/OUTB/",   {1, 105, 42, 0}, kNet, Flavour::kNormal, "fido/outb.001/0069002a.out"},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::string packet = c.packet;
    // The scratch path is known only at run time, so the table holds "@" and the real folder is
    // put in here.
    if (packet[0] == '@') packet = dir_.path() + packet.substr(1);
    SCOPED_TRACE(packet + " " + config::address_text(c.address));
    PlaceResult r = node_outbound(packet, 2, c.address);
    ASSERT_EQ(r.error, PlaceError::kNone);
    EXPECT_EQ(rel(r.where.file(c.kind, c.flavour)), c.expected);
  }
}

// The base folder exists in upper case here, so its name is kept, and the zone folder takes it
// over as OUTB.001. The parts added after it stay in lower case.
TEST_F(NodeOutboundTest, UpperCaseBaseKeepsItsNameButAddsLowerCase) {
  fs::create_directories(dir_ / "OUTB");
  PlaceResult r = node_outbound(dir_ / "OUTB", 2, {1, 105, 42, 7});
  ASSERT_EQ(r.error, PlaceError::kNone);
  EXPECT_EQ(rel(r.where.file(FileKind::kNetmail, Flavour::kHold)),
            "OUTB.001/0069002a.pnt/00000007.hut");
}

TEST_F(NodeOutboundTest, RefusedSettingsAndZones) {
  // An empty setting, the bare root and a drive without a mapping all give no base folder. The
  // last line has a usable base and fails on the zone alone, as 4096 is past the three hex digits.
  EXPECT_EQ(node_outbound("", 2, {2, 280, 1, 0}).error, PlaceError::kNoFolder);
  EXPECT_EQ(node_outbound("/", 2, {2, 280, 1, 0}).error, PlaceError::kNoFolder);
  EXPECT_EQ(node_outbound("Q:\\OUTB\\", 2, {2, 280, 1, 0}).error, PlaceError::kNoFolder);
  EXPECT_EQ(node_outbound("C:\\FIDO\\OUTB\\", 2, {4096, 1, 1, 0}).error, PlaceError::kZoneTooLarge);
}

TEST_F(NodeOutboundTest, FoldersAreMadeInLowerCaseBesideUpperCaseOnes) {
  // Folders another program made in upper case are not where binkd looks:
  // the lower-case ones are made beside them.
  fs::create_directories(dir_ / "fido/OUTB.001/0069002A.PNT");
  PlaceResult r = node_outbound("C:\\FIDO\\OUTB\\", 2, {1, 105, 42, 7});
  ASSERT_EQ(r.error, PlaceError::kNone);
  ASSERT_TRUE(make_node_folders(r.where));
  // The existing upper-case folders must not be accepted as a match. This differs from the base
  // folder, whose case on disk is followed.
  EXPECT_TRUE(fs::is_directory(dir_ / "fido/outb.001/0069002a.pnt"));
  EXPECT_TRUE(make_node_folders(r.where));  // already there
}

TEST_F(NodeOutboundTest, NoFoldersWithoutTheBase) {
  // Working out the place succeeds even though the base does not exist; the failure comes only
  // when folders are to be made.
  PlaceResult r = node_outbound(dir_ / "missing", 2, {1, 105, 42, 7});
  ASSERT_EQ(r.error, PlaceError::kNone);
  // errno is cleared first so that the value checked below must come from this call.
  errno = 0;
  EXPECT_FALSE(make_node_folders(r.where));
  EXPECT_EQ(errno, ENOENT);
  // The zone folder lies beside the base, not in it, so it could be made without the base. This
  // check shows that it is not.
  EXPECT_FALSE(fs::exists(dir_ / "missing.001"));
}

TEST_F(NodeOutboundTest, AFileWhereAFolderBelongsFails) {
  // A plain file takes the name of the zone folder. The name being there is not enough: the call
  // must fail with ENOTDIR and not report the folder as already made.
  testing::write_bytes(dir_ / "fido/outb.001", "x");
  PlaceResult r = node_outbound("C:\\FIDO\\OUTB\\", 2, {1, 105, 42, 0});
  ASSERT_EQ(r.error, PlaceError::kNone);
  errno = 0;
  EXPECT_FALSE(make_node_folders(r.where));
  EXPECT_EQ(errno, ENOTDIR);
}

}  // namespace
}  // namespace marlvex::outbound
