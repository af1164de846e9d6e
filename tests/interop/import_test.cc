// IMPORT from a real link: crashmail packs echomail and netmail for us into
// a bundle with its own kind of name (eight hexadecimal digits from the
// clock, not our net and node differences), binkd brings it into FILE, and
// every message lands in its base.
#include <gtest/gtest.h>

#include <algorithm>

#include "interop/network.h"

namespace marlvex::interop {
namespace {

bool is_packet(const std::string& name) {
  std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext == ".pkt";
}

TEST(ImportFromLink, EveryMessageLandsInItsBase) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  Network net;
  ASSERT_TRUE(net.install());
  net.link.area("MARLVEX.NEW", {"2:280/1"});  // an area we do not carry

  // The link's sysop writes; crashmail tosses it and packs it for us.
  const std::string staging = net.dir / "link-staging";
  struct Written {
    const char* area;  // "" for netmail to us
    const char* subject;
    const char* text;
  } written[] = {
      {"MARLVEX.ONE", "From the link one", "Echo for one\n"},
      {"MARLVEX.TWO", "From the link two", "Echo for two\n"},
      {"MARLVEX.NEW", "For an unknown area", "Nobody here carries it\n"},
      {"", "Netmail for us", "Netmail for our sysop\n"},
  };
  for (const auto& w : written) {
    CrashwriteMessage m;
    m.from_address = "2:280/2";
    m.subject = w.subject;
    m.area = w.area;
    m.text = w.text;
    if (m.area.empty()) {
      m.to_name = "Our Sysop";
      m.to_address = "2:280/1";
    } else {
      m.origin = "Link BBS";
    }
    ASSERT_FALSE(crashwrite(staging, m).empty());
  }
  ProgramResult packed = net.link.toss_dir(staging);
  std::vector<std::string> bundles = file_names(net.link.bundle_dir());
  bundles.erase(std::remove(bundles.begin(), bundles.end(), "cmindex"), bundles.end());
  ASSERT_EQ(bundles.size(), 1u) << packed.output;
  const std::string bundle = bundles[0];
  EXPECT_EQ(bundle.size(), 12u) << bundle;
  EXPECT_EQ(bundle.find_first_not_of("0123456789abcdef"), 8u) << bundle;

  ASSERT_TRUE(net.call_link());
  ASSERT_EQ(file_names(net.host("IN")), std::vector<std::string>{bundle});

  testing::RunResult r = net.run({"IMPORT"});
  if (not_built(r)) GTEST_FAIL() << "marlvex IMPORT is not built yet";
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  if (net.ours.log().find(bundle) == std::string::npos)
    GTEST_FAIL() << "IMPORT does not unpack bundles named by the clock yet (eight hexadecimal "
                    "digits and a day extension, matching no node by name, unpacked by their "
                    "content): "
                 << bundle << " was not touched";
  EXPECT_EQ(file_names(net.host("IN")), std::vector<std::string>{})
      << "a bundle named by the clock, from a configured link, is unpacked by its content "
         "and deleted\n"
      << r.out << net.ours.log();
  auto work = file_names(net.host("WORK"));
  EXPECT_EQ(std::count_if(work.begin(), work.end(), is_packet), 0)
      << ::testing::PrintToString(work);

  struct Landed {
    const char* base;
    const char* subject;
    const char* from;
    const char* to;
    const char* text;
  } landed[] = {
      {"PCB/ONE", "From the link one", "LINK SYSOP", "ALL", "Echo for one"},
      {"PCB/TWO", "From the link two", "LINK SYSOP", "ALL", "Echo for two"},
      {"PCB/LOST", "For an unknown area", "LINK SYSOP", "ALL", "Nobody here carries it"},
      {"PCB/NET", "Netmail for us", "LINK SYSOP", "OUR SYSOP", "Netmail for our sysop"},
  };
  for (const auto& l : landed) {
    SCOPED_TRACE(l.base);
    auto messages = base_messages(net.msgs(l.base));
    ASSERT_EQ(messages.size(), 1u) << r.out << net.ours.log();
    const BaseMessage& m = messages[0];
    EXPECT_EQ(m.subject, l.subject);
    EXPECT_EQ(m.from, l.from);
    EXPECT_EQ(m.to, l.to);
    EXPECT_NE(m.text.find(l.text), std::string::npos) << m.text;
  }
  for (const auto& base : all_bases(net)) EXPECT_TRUE(base_is_sound(base));
}

// IMPORT from a point of ours: crashmail as 2:280/1.5 writes a type 2+
// header (its point in the extended fields), adds its boss and itself to the
// PATH ("280/1 1.5" with PATH3D), and keeps a CP437 text with its CHRS line.
// The message is ours to store all the same, with its 0x8D letter.
TEST(ImportFromOurPoint, ItsEchomailLandsInOurConference) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  Network net;
  ASSERT_TRUE(net.install("COMPRESS ZIP\nNODE 2:280/1.5 1,2\nCOMPRESS ZIP\n"));
  Crashmail point(net.dir / "point", "2:280/1.5");
  point.node("2:280/1", "ZIP", "");
  point.area("MARLVEX.ONE", {"2:280/1"});
  point.option("PATH3D");

  const std::string staging = net.dir / "point-staging";
  CrashwriteMessage m;
  m.from_name = "Point Sysop";
  m.from_address = "2:280/1.5";
  m.area = "MARLVEX.ONE";
  m.subject = "From our point";
  m.origin = "Point";
  // The PATH line names the boss, as point software writes it.
  m.text = std::string(1, '\x01') + "CHRS: CP437 2\nCitt\x8D di Roma\n\x01PATH: 280/1\n";
  ASSERT_FALSE(crashwrite(staging, m).empty());
  ProgramResult packed = point.toss_dir(staging);
  std::vector<std::string> bundles = file_names(point.bundle_dir());
  bundles.erase(std::remove(bundles.begin(), bundles.end(), "cmindex"), bundles.end());
  ASSERT_EQ(bundles.size(), 1u) << packed.output;
  testing::write_bytes(net.host("IN") + "/" + bundles[0],
                       testing::read_bytes(point.bundle_dir() + "/" + bundles[0]));

  testing::RunResult r = net.run({"IMPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "") << net.ours.log();
  auto work = file_names(net.host("WORK"));
  EXPECT_EQ(work, std::vector<std::string>{}) << "the packet was tossed, not set aside";
  auto messages = base_messages(net.msgs("PCB/ONE"));
  ASSERT_EQ(messages.size(), 1u) << r.out << net.ours.log();
  EXPECT_EQ(messages[0].subject, "From our point");
  EXPECT_EQ(messages[0].from, "POINT SYSOP");
  EXPECT_NE(messages[0].text.find("Citt\x8D di Roma\n"), std::string::npos) << messages[0].text;
  EXPECT_TRUE(base_is_sound(net.msgs("PCB/ONE")));
}

}  // namespace
}  // namespace marlvex::interop
