// A run killed with SIGKILL while it routes netmail, then a run to its end:
// the netmail is in its hop's packet, that packet is sound, and it is there
// at most twice (a kill after the packet took it and before the run recorded
// that) and never not at all.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crash/process_group.h"
#include "e2e_route/route_hub.h"

namespace marlvex {
namespace {

using namespace route_test;
using testing::FolderEvent;

struct KillPoint {
  const char* what;
  const char* folder;   // under the installation
  const char* pattern;  // the file whose change kills the run
  std::uint32_t mask;
  int most;  // copies the link may get: 2 where the run dies between the two
};

// How often the text is in the hop's packet, which must be sound.
int copies_in(Hub& hub, const std::string& rel, const std::string& text) {
  if (!std::filesystem::exists(hub.dir / rel)) return 0;
  Packet p = hub.packet(rel);
  EXPECT_TRUE(p.sound) << rel;
  int n = 0;
  for (const Message& m : p.messages) n += m.text.find(text) != std::string::npos;
  return n;
}

testing::GroupResult killed_run(Hub& hub, const std::string& command, const KillPoint& k) {
  const std::string folder = hub.dir / k.folder;
  return testing::run_group(MARLVEX_BINARY, {command}, hub.dir.path(), {"TZ=UTC", kNow}, {folder},
                            [&](const FolderEvent& e) {
                              return e.folder == folder && (e.mask & k.mask) &&
                                     ::fnmatch(k.pattern, e.name.c_str(), 0) == 0;
                            });
}

// Transit mail goes into its hop's packet in the commit of the packet that
// brought it: once, wherever the run is killed, and nothing staged for it
// is left in the outbound.
TEST(KilledRoute, TransitNetmailReachesItsHopOnceOrTwiceNeverNot) {
  // clang-format off
  const KillPoint points[] = {
      {"while the hop's packet is written", "out",  "01190005.out.tmp", IN_CREATE,      1},
      {"its packet's first intent record written", "", "MARLVEX.JNL",    IN_CLOSE_WRITE, 1},
      {"right after the packet took it",    "out",  "01190005.out",     IN_MOVED_TO,    1},
      {"right after the received packet went", "work", "0001.PKT",      IN_DELETE,      1},
  };
  // clang-format on
  for (const KillPoint& k : points) {
    SCOPED_TRACE(k.what);
    Hub hub;
    write_bytes(
        hub.dir / "work/0001.PKT",
        packet_from({2, 280, 2, 0},
                    {received_netmail({2, 280, 2, 0}, {3, 633, 2, 0},
                                      "\x01INTL 3:633/2 2:280/2\rOn its way\r"),
                     received_netmail({2, 280, 2, 0}, {2, 280, 1, 0}, "For us\r", "Test Sysop")}));
    testing::GroupResult r = killed_run(hub, "IMPORT", k);
    EXPECT_TRUE(r.triggered) << r.out;
    hub.run("IMPORT");
    EXPECT_FALSE(std::filesystem::exists(hub.dir / "work/0001.PKT"));
    const int n = copies_in(hub, "out/01190005.out", "On its way");
    EXPECT_GE(n, 1);
    EXPECT_LE(n, k.most);
    EXPECT_FALSE(std::filesystem::exists(hub.dir / "out/01190005.bsy"))
        << "the killed run's flag is cleared";
    for (const auto& e : std::filesystem::directory_iterator(hub.dir / "out"))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    EXPECT_GE(hub.netmail_base().size(), 1u);
  }
}

// The export stages the hop's new packet and renames it into place with
// its export pointer, in one commit: once, wherever the run is killed.
TEST(KilledRoute, ExportedNetmailReachesItsHopOnce) {
  // clang-format off
  const KillPoint points[] = {
      {"while the hop's packet is written", "out", "01190005.out.tmp", IN_CREATE,   1},
      {"right after the packet took it",    "out", "01190005.out",     IN_MOVED_TO, 1},
      {"when the state file is written",    "",    "MARLVEX.CNF.*",    IN_CREATE,   1},
      {"when its record is written",        "",    "MARLVEX.JNL",      IN_MODIFY,   1},
  };
  // clang-format on
  for (const KillPoint& k : points) {
    SCOPED_TRACE(k.what);
    Hub hub;
    hub.netmail("(3:633/2)\nOn its way\n");
    testing::GroupResult r = killed_run(hub, "EXPORT", k);
    EXPECT_TRUE(r.triggered) << r.out;
    hub.run("EXPORT");
    hub.run("EXPORT");
    const int n = copies_in(hub, "out/01190005.out", "On its way");
    EXPECT_GE(n, 1);
    EXPECT_LE(n, k.most);
    EXPECT_FALSE(std::filesystem::exists(hub.dir / "out/01190005.bsy"));
    EXPECT_FALSE(std::filesystem::exists(hub.dir / "out/01190005.out.tmp"));
    EXPECT_FALSE(std::filesystem::exists(hub.dir / "MARLVEX.JNL"));
  }
}

}  // namespace
}  // namespace marlvex
