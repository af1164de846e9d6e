// Packets that binkd left in FILE, taken into a WORK folder on another file
// system (copied, as no rename crosses file systems), by an IMPORT killed with
// SIGKILL at each step of the take-in: the next IMPORT stores every message
// exactly once and leaves nothing in FILE or WORK. Then what a kill leaves
// between any two steps, built by hand, each case on its own.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "crash/process_group.h"
#include "host/entries.h"
#include "import/packet_builder.h"
#include "support/other_file_system.h"
#include "import/stage.h"

namespace marlvex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";
constexpr int kPackets = 40;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& f : fs::directory_iterator(dir, ec)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}


struct KillPoint {
  const char* name;
  bool in_work;  // the change is seen in WORK, else in FILE
  std::uint32_t mask;
  const char* pattern;
  int nth;
};

std::string message_text(int i) { return "Bare packet " + std::to_string(i); }

// Builds the installation: hub 2:100/9, link 2:100/2 on ECHO1, and the link's
// packets in FILE as binkd names them.
void build(const std::string& d, const std::string& work) {
  for (const char* dir : {"in", "echo1", "net", "lost"}) fs::create_directories(d + "/" + dir);
  for (const char* base : {"echo1/MSGS", "net/MATRIX", "lost/LOST"})
    ASSERT_EQ(run_sync(kPcbmsg, {"create", d + "/" + base}, d).exit_code, 0);
  write_bytes(d + "/MARLVEX.CFG", "ORIGIN 2:100/9\nINTERFACE BINKLEY\nFILE " + d + "/in\nWORK " +
                                      work + "\nNET_MAIL " + d + "/net\nLOST_MAIL " + d +
                                      "/lost\nAREA 1 ECHO1 " + d +
                                      "/echo1\nNODE 2:100/2 1\nPACKET_PASSWORD binkd\n");
  outbound::PacketHeader h;
  h.orig_zone = h.dest_zone = 2;
  h.orig_net = h.dest_net = 100;
  h.orig_node = 2;
  h.dest_node = 9;
  h.password = {'B', 'I', 'N', 'K', 'D', 0, 0, 0};
  auto header = outbound::encode_packet_header(h);
  for (int i = 1; i <= kPackets; ++i) {
    TestMessage m;
    m.orig_net = m.dest_net = 100;
    m.orig_node = 2;
    m.dest_node = 9;
    m.text = echomail("ECHO1", message_text(i) + "\r" + std::string(3000, 'x') + "\r");
    char name[16];
    std::snprintf(name, sizeof name, "%08x.pkt", 0x6b29cb00 + i);
    write_bytes(d + "/in/" + name, packet_of({m}, std::string(header.begin(), header.end())));
  }
}

// The messages of ECHO1 by their first line, each with its count.
std::map<std::string, int> stored(const std::string& d) {
  std::map<std::string, int> count;
  for (const StoredMessage& m : read_base(d + "/echo1/MSGS"))
    ++count[m.text.substr(0, m.text.find('\xE3'))];
  return count;
}

TEST(BarePacketKill, KilledTakeInAcrossFileSystemsStoresEveryMessageOnce) {
  const KillPoint points[] = {
      {"the first stage made", true, IN_CREATE, ".marlvex-unpack.*", 1},
      {"the seventh stage made", true, IN_CREATE, ".marlvex-unpack.*", 7},
      {"the first packet gone from FILE", false, IN_DELETE, "*.pkt", 1},
      {"the seventh packet gone from FILE", false, IN_DELETE, "*.pkt", 7},
      {"the first copy in WORK", true, IN_MOVED_TO, "*.pkt", 1},
      {"the seventh copy in WORK", true, IN_MOVED_TO, "*.pkt", 7},
      {"the first stage dropped", true, IN_DELETE, ".marlvex-unpack.*", 1},
      {"the first packet tossed", true, IN_DELETE, "*.pkt", 1},
  };
  std::map<std::string, int> all;
  for (int i = 1; i <= kPackets; ++i) all[message_text(i)] = 1;
  for (const KillPoint& k : points) {
    SCOPED_TRACE(k.name);
    bool killed = false;
    // A busy machine may let the run finish before the kill lands: tried anew.
    for (int attempt = 0; attempt < 5 && !killed; ++attempt) {
      ScratchDir d;
      OtherFileSystem work(d.path());
      if (work.path().empty()) GTEST_SKIP() << "no second file system for WORK here";
      build(d.path(), work.path());
      ASSERT_FALSE(::testing::Test::HasFailure());
      const std::string in = d / "in";
      int seen = 0;
      auto trigger = [&](const FolderEvent& e) {
        return e.folder == (k.in_work ? work.path() : in) && (e.mask & k.mask) &&
               ::fnmatch(k.pattern, e.name.c_str(), 0) == 0 && ++seen == k.nth;
      };
      GroupResult r =
          run_group(MARLVEX_BINARY, {"IMPORT"}, d.path(), {"TZ=UTC"}, {in, work.path()}, trigger);
      if (!r.killed) continue;
      killed = true;
      GroupResult done = run_group(MARLVEX_BINARY, {"IMPORT"}, d.path(), {"TZ=UTC"}, {}, nullptr);
      ASSERT_EQ(done.exit_code, 0) << done.out;
      EXPECT_EQ(done.out.find("ERROR"), std::string::npos) << done.out;
      EXPECT_EQ(run_sync(kPcbmsg, {"check", d / "echo1/MSGS"}, d.path()).out, "OK\n");
      EXPECT_EQ(stored(d.path()), all);
      EXPECT_EQ(names_in(in), std::vector<std::string>{});
      EXPECT_EQ(names_in(work.path()), std::vector<std::string>{});
    }
    EXPECT_TRUE(killed) << "each run ended before its kill";
  }
}

// The leftovers of a kill at each step, for one packet 0a000001.pkt with
// one message: every case ends with the message stored once, FILE and WORK
// empty. A stage is a folder .marlvex-unpack.* in WORK with the copy in its
// out folder and, once the copy is on disk, the mark naming the packet.
TEST(BarePacketLeftovers, TheNextRunStoresThePacketOnce) {
  struct Case {
    const char* what;
    bool other_file_system;
    bool in_file;      // the packet still in FILE
    const char* copy;  // the stage's copy: "" none, "half", "whole"
    bool mark;         // the stage records the packet
    bool in_work;      // the packet in WORK under its name
    bool hard_link;    // ... as a second name of the one in FILE
  } cases[] = {
      {"killed while copying", true, true, "half", false, false, false},
      {"killed after the copy, before its mark", true, true, "whole", false, false, false},
      {"killed after the mark, before the packet went", true, true, "whole", true, false, false},
      {"killed after the packet went, before the copy came in", true, false, "whole", true, false,
       false},
      {"killed after the copy came in, before the stage went", true, false, "", true, true, false},
      {"a rename by a hard link killed half way", false, true, "", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    OtherFileSystem other(d.path());
    if (c.other_file_system && other.path().empty()) GTEST_SKIP() << "no second file system";
    const std::string work = c.other_file_system ? other.path() : d / "work";
    fs::create_directories(work);
    for (const char* dir : {"in", "echo1", "net", "lost"}) fs::create_directories(d / dir);
    for (const char* base : {"echo1/MSGS", "net/MATRIX", "lost/LOST"})
      ASSERT_EQ(run_sync(kPcbmsg, {"create", d / base}, d.path()).exit_code, 0);
    write_bytes(d / "MARLVEX.CFG", "ORIGIN 2:100/9\nINTERFACE BINKLEY\nFILE " + d / "in" +
                                       "\nWORK " + work + "\nNET_MAIL " + d / "net" +
                                       "\nLOST_MAIL " + d / "lost" + "\nAREA 1 ECHO1 " +
                                       d / "echo1" + "\nNODE 2:100/2 1\n");
    TestMessage m;
    m.orig_net = m.dest_net = 100;
    m.orig_node = 2;
    m.dest_node = 9;
    m.text = echomail("ECHO1", "One\r");
    const std::string packet = packet_of({m}, packet_header(2, 100, 2));
    const std::string source = d / "in/0a000001.pkt";
    write_bytes(source, packet);
    const host::EntryInfo identity = host::entry_info(source);
    if (c.in_work) {
      if (c.hard_link)
        fs::create_hard_link(source, work + "/0a000001.pkt");
      else
        write_bytes(work + "/0a000001.pkt", packet);
    }
    if (*c.copy != '\0' || c.mark) {
      const std::string stage = work + "/.marlvex-unpack.Ab12Cd";
      fs::create_directories(stage + "/out");
      if (std::string(c.copy) == "half")
        write_bytes(stage + "/out/0a000001.pkt", packet.substr(0, packet.size() / 2));
      if (std::string(c.copy) == "whole") write_bytes(stage + "/out/0a000001.pkt", packet);
      if (c.mark) write_bytes(stage + "/bundle", import::encode_mark({source, identity}));
    }
    if (!c.in_file) fs::remove(source);

    RunResult r = run_sync(MARLVEX_BINARY, {"IMPORT"}, d.path(), {"TZ=UTC"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(stored(d.path()), (std::map<std::string, int>{{"One", 1}}));
    EXPECT_EQ(names_in(d / "in"), std::vector<std::string>{});
    EXPECT_EQ(names_in(work), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace marlvex::testing
