// Packet passwords with the real peers: a crashmail that requires one from
// us tosses the bundles we send over binkd with ours in their packets; and
// a crashmail's netmail packet, which binkd brings into our FILE folder as
// a bare *.pkt, is taken in by IMPORT and stored when its password is the
// one we expect, set aside when it is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "interop/network.h"

namespace marlvex::interop {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

bool is_packet(const std::string& name) {
  std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext == ".pkt";
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Our echomail bundle reaches a crashmail that requires the packet password
// SECRET of 2:280/1: tossed with PACKET_PASSWORD secret (we write it upper
// case), turned away without it.
TEST(PacketPasswordToCrashmail, ALinkThatRequiresOneTakesOurs) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  struct Case {
    const char* what;
    const char* node_lines;
    bool tossed;
  } cases[] = {
      {"with PACKET_PASSWORD", "COMPRESS ZIP\nPACKET_PASSWORD secret\n", true},
      {"without", "COMPRESS ZIP\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Network net;
    ASSERT_TRUE(net.install(c.node_lines));
    ASSERT_TRUE(post(net.msgs("PCB/ONE"), "FIRST LAST", "ALL", "Passworded", "Body\n"));
    testing::RunResult r = net.run({"EXPORT"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(net.call_link());
    std::vector<std::string> bundles = file_names(net.link.inbound());
    ASSERT_EQ(bundles.size(), 1u) << ::testing::PrintToString(bundles);

    Crashmail hub(net.dir / "hub", "2:280/2");
    hub.node("2:280/1", "ZIP", "SECRET");
    hub.area("MARLVEX.ONE", {"2:280/1"});
    fs::copy_file(net.link.inbound() + "/" + bundles[0], hub.inbound() + "/" + bundles[0]);
    ProgramResult toss = hub.toss();
    EXPECT_EQ(hub.messages("MARLVEX.ONE").size(), c.tossed ? 1u : 0u) << toss.output;
    EXPECT_EQ(toss.output.find("Wrong password") == std::string::npos, c.tossed) << toss.output;
  }
}

// A netmail of the far side's crashmail, packed for us as NNNNnnnn.out with
// its packet password, goes over binkd into FILE as a bare packet; IMPORT
// takes it from there. With the wrong password it is set aside in WORK, with
// an error that names the packet and the node and neither password.
TEST(NetmailPacketFromBinkd, IsTakenFromFileAndCheckedForItsPassword) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  struct Case {
    const char* what;
    const char* sent_password;
    bool stored;
  } cases[] = {
      {"the password we expect", "SECRET", true},
      {"a wrong password", "GUESSED", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Network net;
    ASSERT_TRUE(net.install("COMPRESS ZIP\nPACKET_PASSWORD Secret\n"));

    // The far side's tosser writes into the outbound its binkd sends from.
    Crashmail far(net.dir / "far", "2:280/2");
    far.set_outbound(net.link.outbound());
    far.node("2:280/1", "ZIP", c.sent_password);
    far.route("*:*/*.*", "2:280/1");
    StoredMsg m;
    m.from = "Far Sysop";
    m.to = "Our Sysop";
    m.subject = "Netmail by binkd";
    m.date = "05 Jan 26  12:00:00";
    m.orig_net = 280;
    m.orig_node = 2;
    m.dest_net = 280;
    m.dest_node = 1;
    m.attribute = kAttrLocal | kAttrPrivate;
    m.text = "\x01INTL 2:280/1 2:280/2\rA netmail that binkd carried\r";
    write_bytes(far.netmail_dir() + "/2.msg", encode_stored_msg(m));
    ProgramResult scan = far.scan();
    auto packed = decode_packet(read_bytes(net.link.outbound() + "/01180001.out"));
    ASSERT_TRUE(packed) << scan.output;
    ASSERT_EQ(packed->password, c.sent_password) << "crashmail writes the password it was given";

    ASSERT_TRUE(net.call_link());
    std::vector<std::string> inbound = file_names(net.host("IN"));
    ASSERT_EQ(inbound.size(), 1u) << ::testing::PrintToString(inbound);
    const std::string name = inbound[0];
    ASSERT_TRUE(is_packet(name)) << name << ": binkd sends a netmail packet as *.pkt";

    testing::RunResult r = net.run({"IMPORT"});
    ASSERT_EQ(r.exit_code, c.stored ? 0 : 2) << r.out << r.err;
    EXPECT_EQ(file_names(net.host("IN")), std::vector<std::string>{}) << net.ours.log();
    auto netmail = base_messages(net.msgs("PCB/NET"));
    auto work = file_names(net.host("WORK"));
    if (c.stored) {
      EXPECT_EQ(r.err, "") << net.ours.log();
      ASSERT_EQ(netmail.size(), 1u) << r.out << net.ours.log();
      EXPECT_EQ(netmail[0].subject, "Netmail by binkd");
      EXPECT_EQ(netmail[0].from, "FAR SYSOP");
      EXPECT_NE(netmail[0].text.find("A netmail that binkd carried"), std::string::npos);
      EXPECT_EQ(std::count_if(work.begin(), work.end(), is_packet), 0)
          << ::testing::PrintToString(work);
    } else {
      EXPECT_EQ(netmail.size(), 0u);
      const std::string stem = name.substr(0, name.size() - 4);
      EXPECT_EQ(r.err, "ERROR: Packet " + name +
                           " from 2:280/2 has a wrong packet password\n\a"
                           "Packet " +
                           name + " has been set aside as " + stem + ".BAD\n\a");
      EXPECT_EQ(work, std::vector<std::string>{stem + ".BAD"});
      for (const std::string& shown : {r.out, r.err, net.ours.log()}) {
        EXPECT_EQ(upper(shown).find("SECRET"), std::string::npos) << shown;
        EXPECT_EQ(upper(shown).find("GUESSED"), std::string::npos) << shown;
      }
    }
    EXPECT_TRUE(base_is_sound(net.msgs("PCB/NET")));
  }
}

}  // namespace
}  // namespace marlvex::interop
