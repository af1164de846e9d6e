// ROUTE with the real peers: our netmail leaves in the uplink's netmail
// packet in the outbound, binkd sends it as it is, and the link's crashmail
// tosses it into its netmail area with our control lines and Via line.
#include <gtest/gtest.h>

#include "interop/network.h"

namespace marlvex::interop {
namespace {

// Two netmails take the same route: one posted in our base and packed by EXPORT, one that IMPORT
// writes in answer to an Areafix request. Both must leave in a single session.
TEST(RouteThroughBinkd, NetmailAndAnAreafixReplyReachTheLinksNetmailArea) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  Network net;
  ASSERT_TRUE(net.install("COMPRESS ZIP\nPASSWORD AFIXPW\nROUTE 2:280/2\n"));
  ASSERT_TRUE(post(net.msgs("PCB/NET"), "SYSOP", "LINK SYSOP", "Routed out",
                   "(2:280/2)\nNetmail through the outbound\n", true));
  testing::RunResult r = net.run({"EXPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // The subject carries the Areafix password and has to match the PASSWORD line given to
  // install().
  CrashwriteMessage request;
  request.from_address = "2:280/2";
  request.to_name = "AreaFix";
  request.to_address = "2:280/1";
  request.subject = "AFIXPW";
  request.text = "-MARLVEX.TWO\n";
  ASSERT_FALSE(crashwrite(net.host("WORK"), request).empty());
  r = net.run({"IMPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  EXPECT_EQ(file_names(net.host("NETMAIL")), std::vector<std::string>{})
      << "nothing waits in the netmail folder";
  // The name is the link's net and node in hex: 280 is 0118 and 2 is 0002. A single file shows
  // that the reply joined the packet EXPORT had begun.
  EXPECT_EQ(file_names(net.host("OUT")), std::vector<std::string>{"01180002.out"});

  ASSERT_TRUE(net.call_link());
  EXPECT_EQ(file_names(net.host("OUT")), std::vector<std::string>{})
      << "binkd sent the netmail packet and deleted it";
  ProgramResult toss = net.link.toss();
  EXPECT_EQ(net.link.bad().size(), 0u) << toss.output;
  std::vector<StoredMsg> mail = net.link.netmail();
  ASSERT_EQ(mail.size(), 2u) << toss.output;

  // The checks go by index: the exported netmail first, then the reply, in the order of the two
  // runs.
  const StoredMsg& out = mail[0];
  EXPECT_EQ(out.subject, "Routed out");
  EXPECT_EQ(out.from, "Our Sysop");
  EXPECT_EQ(out.to, "Link Sysop");
  EXPECT_EQ(out.orig_net, 280);
  EXPECT_EQ(out.orig_node, 1);
  EXPECT_NE(out.text.find("Netmail through the outbound"), std::string::npos) << out.text;
  // rfind from position 0 tests for a prefix; a missing MSGID becomes an empty string, gives npos
  // and fails.
  EXPECT_EQ(kludge(out.text, "MSGID").value_or("").rfind("2:280/1@fidonet ", 0), 0u) << out.text;

  const StoredMsg& reply = mail[1];
  EXPECT_EQ(reply.from, "Marlvex(Areafix)");
  EXPECT_EQ(reply.subject, "Re: Node change request");
  EXPECT_NE(reply.text.find("MARLVEX.TWO"), std::string::npos) << reply.text;

  for (const StoredMsg* m : {&out, &reply}) {
    SCOPED_TRACE(m->subject);
    EXPECT_NE(m->text.find("\x01Via 2:280/1@fidonet @"), std::string::npos)
        << "our Via line\n"
        << ::testing::PrintToString(m->text);
  }
}

}  // namespace
}  // namespace marlvex::interop
