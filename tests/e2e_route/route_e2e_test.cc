// Netmail through binkd's outbound with ROUTE, on the real binary: a BBS
// user's netmail, AreaFix replies and transit netmail packed into the
// netmail packet of their next hop, loops stored with an error line, and a
// hop that binkd holds leaving the mail for the next run, sent once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_route/route_hub.h"
#include "outbound/stored_message.h"

namespace marlvex {
namespace {

using namespace route_test;
using testing::read_bytes;
using testing::run_marlvex;
using testing::RunResult;
using testing::write_bytes;

// Three netmails are exported in one run and show the three kinds of hop: the uplink for a foreign
// node, a link of another zone, and a point of this system. Each packet is then parsed back, so
// the file name, packet header, message header and text are checked apart from each other.
TEST(RouteExport, NetmailGoesIntoItsHopsPacketWithItsControlLines) {
  Hub hub;
  hub.netmail("(3:633/2)\nTo the far node\n");
  hub.netmail("(1:105/42.3)(CRASH)\nTo a point of the zone 1 link\n");
  hub.netmail("(2:280/1.7)\nTo our point\n");
  hub.run("EXPORT");

  // The names are net and node in four hex digits each: 281/5 gives 0119 and 0005, 105/42 gives
  // 0069 and 002a. Zone 1 has its own folder out.001, and the crash message gets .cut where the
  // others get .out. For point 7 the folder is named after its boss, 280/1, and the file after the
  // point number.
  EXPECT_EQ(hub.files(),
            (std::vector<std::string>{"out.001/0069002a.cut", "out/01180001.pnt/00000007.out",
                                      "out/01190005.out"}))
      << "no *.MSG in MAIL, no busy flag left";

  // The far node: to the uplink, in a packet addressed to it.
  Packet up = hub.packet("out/01190005.out");
  EXPECT_TRUE(up.sound);
  EXPECT_EQ(addr(up.header.orig_zone, up.header.orig_net, up.header.orig_node), "2:280/1");
  EXPECT_EQ(addr(up.header.dest_zone, up.header.dest_net, up.header.dest_node), "2:281/5");
  // ASSERT and not EXPECT, because the next line indexes the vector: on an empty packet the test
  // has to end here.
  ASSERT_EQ(up.messages.size(), 1u);
  const Message& far = up.messages[0];
  EXPECT_EQ(far.header.orig_net, 280);
  EXPECT_EQ(far.header.orig_node, 1);
  // The message keeps its final destination, 633/2, while the packet header above names the next
  // hop, 281/5. Mixing the two up would make the uplink take the mail as its own.
  EXPECT_EQ(far.header.dest_net, 633);
  EXPECT_EQ(far.header.dest_node, 2);
  EXPECT_EQ(far.header.attribute, 0x0001) << "Private; KillSent and Local stay here";
  EXPECT_EQ(far.header.date, "07 Mar 94  09:05:11");
  EXPECT_EQ(far.header.from, "John Doe");
  EXPECT_EQ(far.header.to, "Jane Roe");
  EXPECT_EQ(far.header.subject, "Hello");
  // regex_match has to cover the whole text, so an extra, missing or reordered control line fails.
  // Only the MSGID serial and the rest of the tear line are left open. The address line that the
  // user typed must be gone, and the Via line ends in a bare \r where the lines before it end in
  // \r\n.
  EXPECT_TRUE(std::regex_match(
      far.text, std::regex("\x01INTL 3:633/2 2:280/1\r\n\x01MSGID: 2:280/1@fidonet [0-9a-f]{8}\r\n"
                           "\r\nTo the far node\r\n--- Marlvex v1\\.2 [^\r]*\r\n\r\n"
                           "\x01Via 2:280/1@fidonet @19940302\\.090000\\.UTC Marlvex 1\\.2\r")))
      << ::testing::PrintToString(far.text);

  // A point of a zone 1 link: to its boss, in the zone 1 folder, crash.
  Packet boss = hub.packet("out.001/0069002a.cut");
  EXPECT_TRUE(boss.sound);
  EXPECT_EQ(addr(boss.header.dest_zone, boss.header.dest_net, boss.header.dest_node), "1:105/42");
  ASSERT_EQ(boss.messages.size(), 1u);
  EXPECT_EQ(boss.messages[0].header.attribute, 0x0003) << "Private and Crash";
  // rfind with position 0 can only match at the very start, so this is a "begins with" test. INTL
  // names the boss without the point; the 3 of 1:105/42.3 travels in the TOPT line alone.
  EXPECT_EQ(boss.messages[0].text.rfind("\x01INTL 1:105/42 2:280/1\r\n\x01TOPT 3\r\n", 0), 0u)
      << ::testing::PrintToString(boss.messages[0].text);

  // Our point: in its own folder, in a header that names it.
  Packet point = hub.packet("out/01180001.pnt/00000007.out");
  EXPECT_TRUE(point.sound);
  EXPECT_TRUE(outbound::is_type_2plus(point.header));
  // The point number must stand in the packet header too, which takes the type 2+ form checked
  // above.
  EXPECT_EQ(point.header.dest_point, 7);
  ASSERT_EQ(point.messages.size(), 1u);
  EXPECT_EQ(point.messages[0].text.rfind("\x01TOPT 7\r\n\x01MSGID: 2:280/1@fidonet ", 0), 0u)
      << "no INTL within the zone";

  // The pointer names the next message to read: messages 1 to 3 are done, so it stands at 4.
  EXPECT_EQ(hub.pointer("NET_MAIL"), 4) << "past the three messages";
  EXPECT_NE(hub.log().find("Net_mail : 3:633/2 via 2:281/5"), std::string::npos) << hub.log();
}

// Both destinations, 3:633/2 and 2:290/3, have the uplink as next hop, so the second export finds
// a packet already waiting there and has to extend it.
TEST(RouteExport, ASecondExportAppendsToTheSamePacket) {
  Hub hub;
  hub.netmail("(3:633/2)\nFirst\n");
  hub.run("EXPORT");
  const std::string first = read_bytes(hub.dir / "out/01190005.out");
  hub.netmail("(2:290/3)\nSecond\n");
  hub.run("EXPORT");
  hub.run("EXPORT");  // nothing new: nothing added

  const std::string both = read_bytes(hub.dir / "out/01190005.out");
  // A packet closes with two zero bytes, and an appended message takes their place. The comparison
  // therefore leaves out the last two bytes of the first packet; everything before them must be
  // unchanged.
  EXPECT_EQ(both.substr(0, first.size() - 2), first.substr(0, first.size() - 2))
      << "the first packet, its header and message as they were";
  Packet p = parse_packet(both);
  EXPECT_TRUE(p.sound);
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_NE(p.messages[0].text.find("First"), std::string::npos);
  EXPECT_NE(p.messages[1].text.find("Second"), std::string::npos);
  EXPECT_EQ(p.messages[1].header.dest_net, 290);
}

// The first message has a busy hop, the second a free one. Neither may go out in the first run,
// and both must go out exactly once after the flag is gone.
TEST(RouteExport, ABusyHopKeepsTheNetmailForTheNextRunSentOnce) {
  Hub hub;
  write_bytes(hub.dir / "out/01190005.bsy", "31337\n");  // binkd is in a session with the uplink
  hub.netmail("(3:633/2)\nWaits for the uplink\n");
  hub.netmail("(2:280/2)\nComes after it\n");
  RunResult r = hub.run("EXPORT");
  // Nothing for 2:280/2 either, although that link is free. The pointer is a single position: with
  // message 1 waiting it stays at 1, and a message 2 sent now would be read and sent again by the
  // next run.
  EXPECT_EQ(hub.files(), std::vector<std::string>{"out/01190005.bsy"}) << r.out;
  EXPECT_NE(hub.log().find("2:281/5 is busy"), std::string::npos) << hub.log();
  EXPECT_EQ(hub.pointer("NET_MAIL"), 1) << "the pointer stays on the waiting message";

  std::filesystem::remove(hub.dir / "out/01190005.bsy");
  hub.run("EXPORT");
  EXPECT_EQ(hub.pointer("NET_MAIL"), 3);
  // One more run with nothing new: a message sent twice would show as a second message in one of
  // the packets counted below.
  hub.run("EXPORT");
  EXPECT_EQ(hub.files(), (std::vector<std::string>{"out/01180002.out", "out/01190005.out"}));
  Packet up = hub.packet("out/01190005.out");
  ASSERT_EQ(up.messages.size(), 1u);
  EXPECT_NE(up.messages[0].text.find("Waits for the uplink"), std::string::npos);
  Packet direct = hub.packet("out/01180002.out");
  ASSERT_EQ(direct.messages.size(), 1u);
  EXPECT_NE(direct.messages[0].text.find("Comes after it"), std::string::npos);
}

TEST(RouteExport, AKilledRunsFlagAtALinkIsClearedBinkdsStays) {
  Hub hub;
  // The child ends at once and is reaped below, which yields a process number that no longer
  // belongs to a running process. Without the waitpid it would linger as a zombie and its number
  // would still be found. _exit keeps the child from running the exit handlers and flushing the
  // buffers it shares with the test.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  // This flag holds the dead process number followed by the program's name; the one for the uplink
  // holds a bare number. Only the first may be removed.
  write_bytes(hub.dir / "out/01180002.bsy", std::to_string(dead) + " marlvex\n");
  write_bytes(hub.dir / "out/01190005.bsy", "31337\n");
  hub.run("EXPORT");  // no netmail at all
  EXPECT_EQ(hub.files(), std::vector<std::string>{"out/01190005.bsy"});
}

TEST(RouteExport, WithoutBinkleyRouteChangesNothing) {
  Hub hub("FRONTDOOR");
  hub.netmail("(3:633/2)\nTo the far node\n");
  RunResult r = hub.run("EXPORT");
  EXPECT_NE(r.err.find("ROUTE is used with INTERFACE BINKLEY only"), std::string::npos) << r.err;
  // With this interface the netmail ends as a *.MSG file in the mail folder, and no packet is made
  // in the outbound.
  EXPECT_EQ(hub.files(), std::vector<std::string>{"mail/2.msg"});
}

TEST(RouteImport, TransitNetmailGoesOnWithOurViaLine) {
  Hub hub;
  // The address given for the message below is 2:633/2, but the INTL line says zone 3. The log
  // line checked at the end reads 3:633/2, so the control line decides the zone.
  const std::string far_text = "\x01INTL 3:633/2 2:280/2\r\x01MSGID: 2:280/2 12345678\rFar away\r";
  write_bytes(hub.dir / "work/0001.PKT",
              packet_from({2, 280, 2, 0},
                          {received_netmail({2, 280, 2, 0}, {2, 633, 2, 0}, far_text),
                           received_netmail({2, 280, 2, 0}, {2, 280, 1, 0},
                                            "\x01INTL 2:280/1 2:280/2\rFor us\r", "Test Sysop")}));
  hub.run("IMPORT");

  EXPECT_FALSE(std::filesystem::exists(hub.dir / "work/0001.PKT"));
  EXPECT_EQ(hub.files(), std::vector<std::string>{"out/01190005.out"});
  Packet up = hub.packet("out/01190005.out");
  EXPECT_TRUE(up.sound);
  ASSERT_EQ(up.messages.size(), 1u);
  // Transit text goes on byte for byte, with no second INTL or MSGID, and just one Via line is
  // added at its end.
  EXPECT_EQ(up.messages[0].text, far_text + "\x01Via 2:280/1@fidonet " + kStamp);
  EXPECT_EQ(up.messages[0].header.to, "Jane Roe");
  EXPECT_EQ(up.messages[0].header.dest_net, 633);
  // The origin stays the sender, 280/2; this system shows itself in the Via line only.
  EXPECT_EQ(up.messages[0].header.orig_node, 2);

  auto base = hub.netmail_base();
  ASSERT_EQ(base.size(), 1u) << "only the netmail for us is stored";
  EXPECT_NE(base[0].text.find("For us"), std::string::npos);
  EXPECT_NE(hub.log().find("Transit  : 3:633/2 via 2:281/5"), std::string::npos) << hub.log();
}

TEST(RouteImport, LoopsAreStoredWithTheirErrorLine) {
  Hub hub;
  // Back to the uplink it came from; and one that has been here before.
  write_bytes(
      hub.dir / "work/0001.PKT",
      packet_from({2, 281, 5, 0}, {received_netmail({2, 281, 5, 0}, {3, 633, 2, 0},
                                                    "\x01INTL 3:633/2 2:281/5\rBack again\r")}));
  // This one comes from 2:280/2 and would go on to 2:281/5, so it is not sent back to its sender.
  // What gives it away is the Via line with this system's own address.
  write_bytes(hub.dir / "work/0002.PKT",
              packet_from({2, 280, 2, 0},
                          {received_netmail(
                              {2, 280, 2, 0}, {3, 633, 2, 0},
                              "\x01INTL 3:633/2 2:280/2\rRound again\r"
                              "\x01Via 2:280/1@fidonet @19940301.000000.UTC Marlvex 1.2\r")}));
  RunResult r = hub.run("IMPORT", 2);

  EXPECT_EQ(hub.files(), std::vector<std::string>{}) << "nothing goes out";
  auto base = hub.netmail_base();
  ASSERT_EQ(base.size(), 2u);
  const std::string back =
      "ERROR: Netmail from 2:281/5 to 3:633/2 not routed: it would go back to 2:281/5";
  const std::string again =
      "ERROR: Netmail from 2:280/2 to 3:633/2 not routed: it has passed "
      "here before";
  // The \xE3 closes its literal on purpose: a hex escape takes in every hex digit that follows, so
  // written in one literal with ERROR it would swallow the E. A find result of 0 means the text
  // begins with the sender line and then the error line.
  EXPECT_EQ(base[0].text.find("FROM: (2:281/5.0)\xE3" + back + "\xE3"), 0u) << base[0].text;
  EXPECT_NE(base[0].text.find("Back again"), std::string::npos);
  EXPECT_EQ(base[1].text.find("FROM: (2:280/2.0)\xE3" + again + "\xE3"), 0u) << base[1].text;
  EXPECT_NE(r.err.find(back), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(again), std::string::npos) << r.err;
}

TEST(RouteImport, AnAreafixReplyGoesOutTheSameWay) {
  Hub hub;
  // The lambda is called on the spot, so that the subject can be changed on a message built inside
  // the braced list.
  write_bytes(hub.dir / "work/0001.PKT", packet_from({2, 280, 2, 0}, {[] {
                                                       testing::TestMessage m = received_netmail(
                                                           {2, 280, 2, 0}, {2, 280, 1, 0},
                                                           "ECHO.ONE\r", "AreaFix");
                                                       m.subject = "-Q";
                                                       return m;
                                                     }()}));
  hub.run("IMPORT");

  EXPECT_EQ(hub.files(), std::vector<std::string>{"out/01180002.out"}) << "no *.MSG in MAIL";
  Packet p = hub.packet("out/01180002.out");
  EXPECT_TRUE(p.sound);
  EXPECT_EQ(addr(p.header.dest_zone, p.header.dest_net, p.header.dest_node), "2:280/2");
  ASSERT_EQ(p.messages.size(), 1u);
  const Message& reply = p.messages[0];
  EXPECT_EQ(reply.header.from, "Marlvex(Areafix)");
  EXPECT_EQ(reply.header.to, "JOE SENDER");
  EXPECT_EQ(reply.header.subject, "Re: Node change request");
  EXPECT_EQ(reply.header.attribute, 0x0001);
  EXPECT_EQ(reply.header.dest_node, 2);
  EXPECT_NE(reply.text.find("Added   ECHO.ONE"), std::string::npos) << reply.text;
  // MSGID comes first, so there is no INTL line: the reply stays within zone 2.
  EXPECT_EQ(reply.text.rfind("\x01MSGID: 2:280/1@fidonet ", 0), 0u);
  EXPECT_TRUE(reply.text.ends_with(std::string("\x01Via 2:280/1@fidonet ") + kStamp));
  EXPECT_EQ(hub.netmail_base().size(), 2u) << "the request and the copy of the reply";
}

TEST(RouteToss, ExportedAndTransitNetmailShareTheUplinksPacket) {
  Hub hub;
  hub.netmail("(3:633/2)\nFrom our BBS\n");
  write_bytes(
      hub.dir / "work/0001.PKT",
      packet_from({2, 280, 2, 0}, {received_netmail({2, 280, 2, 0}, {3, 633, 2, 0},
                                                    "\x01INTL 3:633/2 2:280/2\rFrom a link\r")}));
  hub.run("TOSS");
  // The second run must neither export the BBS message again nor add the transit one again, so the
  // packet still holds two messages.
  hub.run("TOSS");
  EXPECT_EQ(hub.files(), std::vector<std::string>{"out/01190005.out"});
  Packet up = hub.packet("out/01190005.out");
  EXPECT_TRUE(up.sound);
  ASSERT_EQ(up.messages.size(), 2u);
  // Within one TOSS the exported netmail comes before the transit netmail in the packet they
  // share.
  EXPECT_NE(up.messages[0].text.find("From our BBS"), std::string::npos);
  EXPECT_NE(up.messages[1].text.find("From a link"), std::string::npos);
  EXPECT_EQ(hub.netmail_base().size(), 1u) << "the BBS user's own, not the transit mail";
}

// A request to AreaFix that another program left in the netmail folder.
void areafix_request_in_folder(Hub& hub) {
  outbound::StoredMessage h;
  h.from = "Joe Sender";
  h.to = "AreaFix";
  h.subject = "-Q";
  h.date = "07 Mar 94  09:05:11";
  h.orig_net = 280;
  h.orig_node = 2;
  h.dest_net = 280;
  h.dest_node = 1;
  h.attribute = 0x0101;
  auto head = outbound::encode_stored_header(h);
  // The closing NUL is added as a char. As the string literal "\0" it would count as empty and add
  // nothing.
  write_bytes(hub.dir / "mail/5.msg", std::string(head.begin(), head.end()) + "ECHO.ONE\r" + '\0');
}

TEST(RouteImport, TheReplyToARequestFromTheFolderWaitsForABusyHop) {
  Hub hub;
  areafix_request_in_folder(hub);
  write_bytes(hub.dir / "out/01180002.bsy", "31337\n");
  hub.run("IMPORT");
  // The request itself is addressed to this system, but its reply needs the busy link. Taking the
  // request in now would leave the reply nowhere to go, so the file stays and the netmail base
  // stays empty.
  EXPECT_EQ(hub.files(), (std::vector<std::string>{"mail/5.msg", "out/01180002.bsy"}))
      << "the folder waits whole";
  EXPECT_TRUE(hub.netmail_base().empty());

  std::filesystem::remove(hub.dir / "out/01180002.bsy");
  hub.run("IMPORT");
  // The repeated run shows that the request is not answered a second time.
  hub.run("IMPORT");
  EXPECT_EQ(hub.files(), std::vector<std::string>{"out/01180002.out"})
      << "the request taken in and gone from the folder, the reply in the link's packet";
  Packet p = hub.packet("out/01180002.out");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].header.from, "Marlvex(Areafix)");
  EXPECT_EQ(p.messages[0].header.subject, "Re: Node change request");
  EXPECT_EQ(hub.netmail_base().size(), 2u) << "the request and the copy of the reply";
}

TEST(RouteImport, ABusyHopKeepsTheReceivedPacketForTheNextRunSentOnce) {
  Hub hub;
  write_bytes(hub.dir / "out/01190005.bsy", "31337\n");
  // One message needs the busy uplink, the other is for this system and could be stored at once. A
  // packet is handled as a whole: since it is tossed again in the next run, storing the second
  // message now would store it twice.
  const std::string pkt = packet_from(
      {2, 280, 2, 0},
      {received_netmail({2, 280, 2, 0}, {3, 633, 2, 0}, "\x01INTL 3:633/2 2:280/2\rWait\r"),
       received_netmail({2, 280, 2, 0}, {2, 280, 1, 0}, "For us\r", "Test Sysop")});
  write_bytes(hub.dir / "work/0001.PKT", pkt);
  hub.run("IMPORT");
  EXPECT_EQ(read_bytes(hub.dir / "work/0001.PKT"), pkt) << "the packet waits, untouched";
  EXPECT_EQ(hub.files(), std::vector<std::string>{"out/01190005.bsy"});
  EXPECT_TRUE(hub.netmail_base().empty()) << "nothing of the packet is stored yet";
  EXPECT_NE(hub.log().find("Packet   : 0001.PKT waits, 2:281/5 is busy"), std::string::npos)
      << hub.log();

  std::filesystem::remove(hub.dir / "out/01190005.bsy");
  hub.run("IMPORT");
  hub.run("IMPORT");
  EXPECT_FALSE(std::filesystem::exists(hub.dir / "work/0001.PKT"));
  Packet up = hub.packet("out/01190005.out");
  ASSERT_EQ(up.messages.size(), 1u);
  EXPECT_NE(up.messages[0].text.find("Wait"), std::string::npos);
  // Only the message for this system is in the base, and once, although IMPORT ran three times.
  EXPECT_EQ(hub.netmail_base().size(), 1u);
}

}  // namespace
}  // namespace marlvex
