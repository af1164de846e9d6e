// The TOSS sequence: its headings, when "No packets to import!" is printed,
// where the netmail folder comes in, and the forwarding packets bundled at
// the end.
#include "import/toss_phase.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "import/install.h"
#include "outbound/msg_folder.h"

namespace marlvex::import {
namespace {

using testing::echomail;
using testing::Install;
using testing::le16;
using testing::packet_header;
using testing::packet_of;
using testing::read_bytes;
using testing::TestMessage;
using testing::write_bytes;

// Monday 7 March 1994, 21:05:30 UTC.
constexpr std::time_t kMonday = 763074330;

// Stands in for the import of the netmail folder: it returns the number it was built with, counts
// its calls and notes whether an area base was still open, so that a test can check when in the
// phase it ran.
class FolderImport : public NetmailFolderImport {
 public:
  explicit FolderImport(int result) : result_(result) {}
  int scan_netmail_folder(frame::Run& /*run*/, ImportState& state) override {
    ++calls;
    // An empty tag is taken as the sign that no area base is open. It is looked at during the
    // call, because after the phase it would say nothing about the order.
    base_closed = state.base.area_tag.empty();
    return result_;
  }
  int calls = 0;
  bool base_closed = false;

 private:
  int result_;
};

config::NodeEntry link(config::FtnAddress a, std::vector<std::uint16_t> areas) {
  config::NodeEntry n;
  n.address = a;
  n.area_list = std::move(areas);
  n.area_count = static_cast<std::uint16_t>(n.area_list.size());
  return n;
}

// A hub 2:100/9 (AKA 2:101/7) with the links 2:100/2 and 2:100/4 on ECHO1,
// BinkleyTerm outbound, and an archiver that appends the packet to the
// bundle and deletes it, so that a bundle holds the packet's bytes as they were.
struct TossHub {
  Install in;
  outbound::MsgFolder folder;

  TossHub() {
    // TZ has to be set before tzset() reads it. With the zone and MARLVEX_NOW fixed, the time in
    // the packet header and the weekday in the bundle name come out the same on each run.
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("MARLVEX_NOW", std::to_string(static_cast<long long>(kMonday)).c_str(), 1);
    config::Config& cfg = in.run.cfg;
    cfg.origin = {2, 100, 9, 0};
    cfg.akas[0].address = {2, 101, 7, 0};
    cfg.nodes = {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})};
    for (int i = 0; i < 3; ++i) cfg.areas[i].number = static_cast<std::int16_t>(i + 1);
    std::filesystem::create_directories(in.d / "out");
    cfg.packet = in.d / "out\\";
    cfg.interface = config::Interface::kBinkley;
    std::string archiver = in.d / "append-archiver";
    // Called with -M, the bundle and the packet. The && chain removes the packet only once it was
    // appended, and another first argument ends the script with a failure status.
    write_bytes(archiver, "#!/bin/sh\n[ \"$1\" = -M ] && cat \"$3\" >> \"$2\" && rm \"$3\"\n");
    ::chmod(archiver.c_str(), 0755);
    cfg.zip = archiver;
  }

  std::string toss(NetmailFolderImport* netmail = nullptr) {
    ImportState state(in.run);
    state.netmail_folder = netmail;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    toss_phase(in.run, state, folder);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    EXPECT_EQ(state.forwarder, nullptr) << "the forwarding lives only as long as the phase";
    return out;
  }

  std::vector<std::string> out_files() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(in.d / "out"))
      names.push_back(e.path().filename().string());
    // directory_iterator gives the names in no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

const std::string kNoPackets = "No packets to import!";

TEST(TossPhase, HeadingsAndNothingToImport) {
  TossHub hub;
  std::string out = hub.toss();
  EXPECT_EQ(out.rfind("Toss - Export...\n", 0), 0u) << out;
  std::string tail = "Toss - Import...\n" + kNoPackets + "\n";
  // Both sizes are unsigned, so a shorter output would make the difference below wrap; the test
  // stops here instead.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(hub.out_files(), std::vector<std::string>{}) << "no packet, no bundle";
}

TEST(TossPhase, NoPacketsCountsTheNetmailFolderToo) {
  struct Case {
    const char* what;
    config::NetToss net_toss;
    bool with_folder;
    int folder_result;
    bool with_packet;
    bool printed;
    int calls;
  } cases[] = {
      {"the folder held messages", config::NetToss::kPcboard, true, 1, false, false, 1},
      {"the folder was empty", config::NetToss::kBoth, true, 0, false, true, 1},
      {"FRONTDOOR does not read the folder", config::NetToss::kFrontDoor, true, 1, false, true, 0},
      {"no folder import in this build", config::NetToss::kPcboard, false, 1, false, true, 0},
      {"a packet was tossed", config::NetToss::kPcboard, true, 0, true, false, 1},
  };
  // The line is expected when neither a packet nor the folder gave anything. In the FRONTDOOR case
  // the folder would return 1 but is not called, so the line appears.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TossHub hub;
    hub.in.run.cfg.net_toss = c.net_toss;
    if (c.with_packet) {
      TestMessage m;
      // DUPES is area 2, which no link here carries, so the packet is tossed without a copy being
      // forwarded.
      m.text = echomail("DUPES", "Hi\r");
      write_bytes(hub.in.d / "work/0001.PKT", packet_of({m}, packet_header(2, 100, 2)));
    }
    FolderImport folder(c.folder_result);
    std::string out = hub.toss(c.with_folder ? &folder : nullptr);
    EXPECT_EQ(out.find(kNoPackets) != std::string::npos, c.printed) << out;
    EXPECT_EQ(folder.calls, c.calls);
    if (folder.calls != 0) {
      EXPECT_TRUE(folder.base_closed) << "after the area base is closed";
    }
  }
}

TEST(TossPhase, ForwardingPacketsAreBundledAtTheEnd) {
  TossHub hub;
  TestMessage m;
  m.orig_net = 100;
  m.orig_node = 2;
  m.text = echomail("ECHO1", "Hello\rSEEN-BY: 100/1 2 3\r\x01PATH: 100/1\r");
  write_bytes(hub.in.d / "work/0001.PKT", packet_of({m}, packet_header(2, 100, 2)));
  std::string out = hub.toss();
  EXPECT_EQ(out.find(kNoPackets), std::string::npos);
  EXPECT_NE(out.find("Toss - Import...\n"), std::string::npos);

  // Node 1's forwarding packet (07210521.PKT: second 30 + 2 * 1 + 1) went
  // into the bundle from 100/9 to 100/4; nothing else is left.
  EXPECT_EQ(hub.out_files(), (std::vector<std::string>{"00000005.MO0", "00640004.flo"}));
  EXPECT_EQ(read_bytes(hub.in.d / "out/00640004.flo"),
            "^" + hub.in.d.path() + "/out/00000005.MO0\r\n");
  // The month counts from 0, so March is 2. The words run from the nodes 9 and 4 through date and
  // time to type 2 and the two nets; the zones follow further on. 24 + 2 + 8 + 4 + 20 bytes make
  // the 58 of the header.
  std::string header = le16(9) + le16(4) + le16(1994) + le16(2) + le16(7) + le16(21) + le16(5) +
                       le16(30) + le16(0) + le16(2) + le16(100) + le16(100) + "\x6b\x01" +
                       std::string(8, '\0') + le16(2) + le16(2) + std::string(20, '\0');
  std::string copy = le16(2) + le16(9) + le16(4) + le16(100) + le16(100) + le16(0) + le16(0) +
                     "07 Mar 94  09:05:11" + '\0' + "All" + '\0' + "Joe Sender" + '\0' + "Test" +
                     '\0' + "AREA:ECHO1\rHello\r" + "SEEN-BY: 100/1 2 3 4 101/7\r\n" +
                     "\x01PATH: 100/1 9\r\n\r\n" + '\0';
  // The archiver appends the bytes unchanged, so the bundle equals the packet: its header, one
  // copy and the two NULs that end it.
  EXPECT_EQ(read_bytes(hub.in.d / "out/00000005.MO0"), header + copy + std::string(2, '\0'));
  EXPECT_NE(hub.in.log().find("\r\n             ZIP      : 00000005.MO0"), std::string::npos);
  EXPECT_EQ(hub.in.texts("echo1/MSGS").size(), 1u);
}

}  // namespace
}  // namespace marlvex::import
