// Our netmail folder read by crashmail: the *.MSG files that EXPORT (the
// netmail conference) and AreaFix (its replies) write are the netmail area
// of a crashmail of our own, whose SCAN packs each one for its destination
// by the INTL, FMPT and TOPT lines and the attributes.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "interop/network.h"

namespace marlvex::interop {
namespace {

using testing::read_bytes;

// Our own tosser: 2:280/1, its netmail area our MAIL folder, deleting what
// it has sent (Marlvex marks every netmail KillSent).
struct OurTosser {
  explicit OurTosser(const Network& net) : cm(net.dir / "our-tosser", "2:280/1") {
    cm.set_netmail_dir(net.host("NETMAIL"));
    cm.option("ALLOWKILLSENT");
    cm.route("2:280/2.*", "2:280/2");
    cm.route("2:280/3", "2:280/3");
    cm.route("2:280/4", "2:280/4");
    cm.route("*:*/*.*", "2:280/2");  // crash mail still needs a route, then goes direct
  }
  // The messages of one packet in the outbound, by its file name.
  std::optional<Packet> packet(const std::string& name) const {
    return decode_packet(read_bytes(cm.outbound() + "/" + name));
  }
  Crashmail cm;
};

std::string scan_report(const ProgramResult& r, const std::string& folder) {
  return "netmail folder: " + ::testing::PrintToString(file_names(folder)) + "\n" + r.output;
}

// crashmail's SCAN opens the files of its *.MSG area by lower-case names
// (N.msg) and never sends 1.msg, which it keeps for a high-water mark.
void expect_names_crashmail_reads(const std::string& folder) {
  std::vector<std::string> upper_case;
  bool first = false;
  for (const std::string& name : file_names(folder)) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != lower) upper_case.push_back(name);
    first = first || lower == "1.msg";
  }
  EXPECT_EQ(upper_case, std::vector<std::string>{})
      << "crashmail does not open an upper-case *.MSG name";
  EXPECT_FALSE(first) << "crashmail never sends 1.msg";
}

// The words of the configuration's NODE line for address.
std::vector<std::string> node_line_words(const std::string& cfg, const std::string& address) {
  std::istringstream lines(testing::read_bytes(cfg));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 2 && w[0] == "NODE" && w[1] == address) return w;
  }
  return {};
}

TEST(NetmailToCrashmail, ExportedNetmailIsPackedForItsDestination) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  Network net;
  // 2:280/4 is served from our point AKA 2:280/1.5.
  ASSERT_TRUE(
      net.install("COMPRESS ZIP\nNODE 2:280/3 1\nNODE 2:280/4 1\nUSE_AKA 1\nAKA 1 2:280/1.5\n"));
  struct Case {
    const char* subject;
    const char* text;
    const char* packet;  // in our tosser's outbound
    std::uint16_t dest_net, dest_node;
    const char* intl;  // "" when none
    const char* topt;
    const char* fmpt;
    std::uint16_t attribute;
  } cases[] = {
      {"Plain", "(2:280/2)\nPlain netmail\n", "01180002.out", 280, 2, "", "", "", kAttrPrivate},
      {"To a point", "(2:280/2.7)\nFor the point\n", "01180002.out", 280, 2, "", "7", "",
       kAttrPrivate},
      {"Across zones", "(1:105/42) (CRASH)\nTo zone 1\n", "../outbound.001/0069002a.cut", 105, 42,
       "1:105/42 2:280/1", "", "", kAttrPrivate | kAttrCrash},
      {"Held", "(2:280/3) (HOLD)\nHeld for pickup\n", "01180003.hut", 280, 3, "", "", "",
       kAttrPrivate | kAttrHold},
      {"From our point", "(2:280/4)\nFrom the AKA\n", "01180004.out", 280, 4, "", "", "5",
       kAttrPrivate},
  };
  for (const auto& c : cases)
    ASSERT_TRUE(post(net.msgs("PCB/NET"), "SYSOP", "LINK SYSOP", c.subject, c.text, true));

  testing::RunResult r = net.run({"EXPORT"});
  if (not_built(r)) GTEST_FAIL() << "marlvex EXPORT is not built yet";
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(read_msg_folder(net.host("NETMAIL")).size(), std::size(cases)) << r.out;
  expect_names_crashmail_reads(net.host("NETMAIL"));

  OurTosser tosser(net);
  ProgramResult scan = tosser.cm.scan();
  EXPECT_EQ(file_names(net.host("NETMAIL")), std::vector<std::string>{})
      << "every netmail is sent and, being KillSent, deleted\n"
      << scan_report(scan, net.host("NETMAIL"));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    auto p = tosser.packet(c.packet);
    ASSERT_TRUE(p) << "no packet " << c.packet
                   << "; outbound: " << ::testing::PrintToString(file_names(tosser.cm.outbound()))
                   << "\n"
                   << scan_report(scan, net.host("NETMAIL"));
    EXPECT_EQ(p->dest_net, c.dest_net);
    EXPECT_EQ(p->dest_node, c.dest_node);
    const PackedMsg* m = nullptr;
    for (const auto& pm : p->messages)
      if (pm.subject == c.subject) m = &pm;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->from, "Our Sysop");
    EXPECT_EQ(m->to, "Link Sysop");
    EXPECT_EQ(m->orig_net, 280);
    EXPECT_EQ(m->orig_node, 1);
    EXPECT_EQ(kludge(m->text, "INTL").value_or(""), c.intl) << ::testing::PrintToString(m->text);
    EXPECT_EQ(kludge(m->text, "TOPT").value_or(""), c.topt);
    EXPECT_EQ(kludge(m->text, "FMPT").value_or(""), c.fmpt);
    EXPECT_EQ(m->attribute & (kAttrPrivate | kAttrCrash | kAttrHold), c.attribute);
    const std::string msgid = kludge(m->text, "MSGID").value_or("");
    EXPECT_EQ(msgid.rfind(*c.fmpt ? "2:280/1.5@" : "2:280/1@", 0), 0u) << msgid;
  }
}

TEST(NetmailToCrashmail, AreaFixReplyIsPackedForTheRequester) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  Network net;
  ASSERT_TRUE(net.install("COMPRESS ZIP\nPASSWORD AFIXPW\n"));

  // The link's sysop drops MARLVEX.TWO by a netmail to our AreaFix.
  CrashwriteMessage request;
  request.from_address = "2:280/2";
  request.to_name = "AreaFix";
  request.to_address = "2:280/1";
  request.subject = "AFIXPW";
  request.text = "-MARLVEX.TWO\n";
  ASSERT_FALSE(crashwrite(net.host("WORK"), request).empty());

  testing::RunResult r = net.run({"IMPORT"});
  if (not_built(r)) GTEST_FAIL() << "marlvex IMPORT is not built yet";
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto replies = read_msg_folder(net.host("NETMAIL"));
  if (replies.empty() && net.ours.log().find("AreaFix  : ") == std::string::npos)
    GTEST_FAIL() << "AreaFix is not built yet: IMPORT took the request as plain netmail";
  ASSERT_EQ(replies.size(), 1u) << "AreaFix answers in the netmail folder\n"
                                << r.out << net.ours.log();
  expect_names_crashmail_reads(net.host("NETMAIL"));
  EXPECT_EQ(node_line_words(net.ours.path("MARLVEX.CFG"), "2:280/2"),
            (std::vector<std::string>{"NODE", "2:280/2", "1"}))
      << "the request dropped area 2 from the link's NODE line";

  OurTosser tosser(net);
  ProgramResult scan = tosser.cm.scan();
  auto p = tosser.packet("01180002.out");
  ASSERT_TRUE(p) << scan_report(scan, net.host("NETMAIL"));
  ASSERT_EQ(p->messages.size(), 1u);
  const PackedMsg& m = p->messages[0];
  EXPECT_EQ(m.to, replies[0].to);
  EXPECT_EQ(m.subject, replies[0].subject);
  EXPECT_EQ(m.dest_net, 280);
  EXPECT_EQ(m.dest_node, 2);
  EXPECT_FALSE(kludge(m.text, "INTL")) << "no INTL within our zone";
  EXPECT_NE(m.text.find("MARLVEX.TWO"), std::string::npos) << m.text;
  EXPECT_EQ(file_names(net.host("NETMAIL")), std::vector<std::string>{});
}

}  // namespace
}  // namespace marlvex::interop
