// EXPORT out to a real link: our bundle travels by the flow file through
// binkd and crashmail tosses it; with the configuration in POSIX form and
// in DOS form (drive C: mapped, binkd's ftrans reading the flow lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "interop/network.h"

namespace marlvex::interop {
namespace {

using testing::read_bytes;

bool is_hex8(const std::string& s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The lines of a stored echomail text, the control lines kept.
std::vector<std::string> lines_of(const StoredMsg& m) { return text_lines(m.text); }

class ExportToLink : public ::testing::TestWithParam<PathForm> {};

TEST_P(ExportToLink, LinkStoresWhatWeExport) {
  ASSERT_TRUE(peers_installed(kAllPeers));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  Network net(GetParam());
  ASSERT_TRUE(net.install());
  ASSERT_TRUE(
      post(net.msgs("PCB/ONE"), "FIRST LAST", "ALL", "Hello one", "First line\nSecond line\n"));
  ASSERT_TRUE(post(net.msgs("PCB/ONE"), "SYSOP", "ANN LINK", "Second in one", "Short\n"));
  ASSERT_TRUE(post(net.msgs("PCB/TWO"), "FIRST LAST", "ALL", "Hello two", "In two\n"));
  ASSERT_TRUE(post(net.msgs("PCB/NET"), "SYSOP", "LINK SYSOP", "Netmail out",
                   "(2:280/2)\nNetmail body\n", true));

  testing::RunResult r = net.run({"EXPORT"});
  if (not_built(r)) GTEST_FAIL() << "marlvex EXPORT is not built yet";
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // One bundle, named by the net and node differences and the day, listed
  // with "^" in the link's flow file as the mailer must read it.
  const std::string bundle_dir = net.form == PathForm::kDos ? "C:\\OUT\\" : net.host("OUT") + "/";
  EXPECT_EQ(net.flow_lines(), std::vector<std::string>{"^" + bundle_dir + "0000ffff.MO0"})
      << file_names(net.host("OUT")).size() << " files in OUT";
  EXPECT_EQ(read_bytes(net.host("OUT") + "/0000ffff.MO0").substr(0, 2), "PK");
  // The netmail-conference message is no echomail: it waits in the
  // netmail folder for the mailer.
  auto netmail = read_msg_folder(net.host("NETMAIL"));
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_EQ(netmail[0].subject, "Netmail out");
  EXPECT_EQ(netmail[0].dest_net, 280);
  EXPECT_EQ(netmail[0].dest_node, 2);

  ASSERT_TRUE(net.call_link());
  EXPECT_EQ(file_names(net.host("OUT")), std::vector<std::string>{})
      << "binkd deletes the sent bundle (\"^\") and the flow file";
  EXPECT_EQ(file_names(net.link.inbound()), std::vector<std::string>{"0000ffff.MO0"});

  ProgramResult toss = net.link.toss();
  EXPECT_EQ(file_names(net.link.inbound()), std::vector<std::string>{}) << toss.output;
  EXPECT_EQ(net.link.bad().size(), 0u) << toss.output;
  EXPECT_EQ(net.link.netmail().size(), 0u) << toss.output;
  auto one = net.link.messages("MARLVEX.ONE");
  auto two = net.link.messages("MARLVEX.TWO");
  ASSERT_EQ(one.size(), 2u) << toss.output;
  ASSERT_EQ(two.size(), 1u) << toss.output;

  struct Expected {
    const StoredMsg* stored;
    const char* from;
    const char* to;
    const char* subject;
    std::vector<std::string> body;
  } expected[] = {
      {&one[0], "First Last", "All", "Hello one", {"First line", "Second line"}},
      {&one[1], "Our Sysop", "Ann Link", "Second in one", {"Short"}},
      {&two[0], "First Last", "All", "Hello two", {"In two"}},
  };
  std::vector<std::string> msgids;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.subject);
    const StoredMsg& m = *e.stored;
    EXPECT_EQ(m.from, e.from);
    EXPECT_EQ(m.to, e.to);
    EXPECT_EQ(m.subject, e.subject);
    auto lines = lines_of(m);
    ASSERT_GE(lines.size(), 5 + e.body.size()) << ::testing::PrintToString(m.text);
    // MSGID, the body, tear line, origin, then SEEN-BY and PATH at the end.
    const std::string msgid = kludge(m.text, "MSGID").value_or("");
    EXPECT_EQ(lines[0], "\x01MSGID: " + msgid);
    EXPECT_EQ(msgid.rfind("2:280/1@", 0), 0u) << msgid;
    EXPECT_TRUE(is_hex8(msgid.substr(msgid.find(' ') + 1))) << msgid;
    msgids.push_back(msgid);
    const std::vector<std::string> body(lines.begin() + 1, lines.begin() + 1 + e.body.size());
    EXPECT_EQ(body, e.body);
    const std::size_t after = 1 + e.body.size();
    EXPECT_EQ(lines[after], "--- Marlvex v1.2 Linux");
    EXPECT_EQ(lines[after + 1], " * Origin: Marlvex Test BBS (2:280/1)");
    EXPECT_EQ(lines[lines.size() - 2], "SEEN-BY: 280/1 2");
    EXPECT_EQ(lines.back(), "\x01PATH: 280/1 2") << "our PATH, then the link's own";
  }
  std::sort(msgids.begin(), msgids.end());
  EXPECT_EQ(std::unique(msgids.begin(), msgids.end()), msgids.end()) << "every MSGID differs";
}

INSTANTIATE_TEST_SUITE_P(PathForms, ExportToLink,
                         ::testing::Values(PathForm::kPosix, PathForm::kDos), [](const auto& info) {
                           return info.param == PathForm::kDos ? "DosPaths" : "PosixPaths";
                         });

// The packet inside a zip bundle that binkd delivered, unpacked with unzip.
std::string packet_in(const std::string& bundle, const std::string& work) {
  std::filesystem::create_directories(work);
  ProgramResult r = run_to_end(find_program("unzip"), {"-o", "-qq", bundle, "-d", work}, work);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string packet;
  for (const std::string& name : file_names(work)) packet = read_bytes(work + "/" + name);
  return packet;
}

// Our system 2:280/1 with a link in zone 1 and our own point, each behind a
// binkd of its own on loopback: EXPORT queues one bundle for each, and our
// binkd delivers each bundle to the system it is for and empties the outbound.
TEST(ExportThroughBinkd, ZoneOneLinkAndPointLinkReceiveTheirBundles) {
  ASSERT_TRUE(peers_installed({"binkd", "zip", "unzip"}));
  if (!pcbmsg_built()) GTEST_FAIL() << "pcbmsg is not built in this tree yet";
  testing::ScratchDir dir;
  Installation ours(dir / "ours");
  for (const char* d : {"OUT", "IN", "WORK", "NETMAIL"})
    std::filesystem::create_directories(ours.path(d));
  for (const char* b : {"PCB/ONE/MSGS", "PCB/NET/MATRIX", "PCB/LOST/LOST"})
    ASSERT_TRUE(create_base(ours.path(b)));
  ours.write_config(
      "ORIGIN 2:280/1\nSYSOP Our Sysop\nTAG Marlvex Test BBS (2:280/1)\n"
      "INTERFACE BINKLEY\nPACKET " +
      ours.path("OUT") + "\nFILE " + ours.path("IN") + "\nWORK " + ours.path("WORK") + "\nMAIL " +
      ours.path("NETMAIL") + "\nNET_MAIL " + ours.path("PCB/NET") + "\nLOST_MAIL " +
      ours.path("PCB/LOST") + "\nAREA 1 MARLVEX.ONE " + ours.path("PCB/ONE") +
      "\nNODE 1:105/42 1\nNODE 2:280/1.7 1\n");
  ASSERT_TRUE(post(ours.path("PCB/ONE/MSGS"), "FIRST LAST", "ALL", "Across", "To both\n"));
  testing::RunResult r = ours.run({"EXPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  Binkd our_binkd(dir / "our-binkd", "2:280/1", ours.path("OUT"));
  Binkd zone1(dir / "zone1", "1:105/42");
  Binkd point(dir / "point", "2:280/1.7");
  zone1.link("2:280/1", "PW");
  point.link("2:280/1", "PW");
  ASSERT_TRUE(zone1.listen());
  ASSERT_TRUE(point.listen());
  our_binkd.link("1:105/42", "PW", zone1.port());
  our_binkd.link("2:280/1.7", "PW", point.port());

  struct Delivery {
    Binkd* to;
    std::string address;
    std::string bundle;
    unsigned zone, net, node;
  } deliveries[] = {{&zone1, "1:105/42", "00afffd7.MO0", 1, 105, 42},
                    {&point, "2:280/1.7", "P0000007.MO0", 2, 280, 1}};
  for (const Delivery& d : deliveries) {
    SCOPED_TRACE(d.address);
    BinkdSession s = our_binkd.poll(d.address);
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    EXPECT_TRUE(s.ok()) << s.log;
    ASSERT_EQ(file_names(d.to->inbound()), std::vector<std::string>{d.bundle}) << s.log;
    std::string packet = packet_in(d.to->inbound() + "/" + d.bundle, dir / ("x-" + d.bundle));
    // The packet header's destination: node at 2, net at 22, zone at 36.
    ASSERT_GE(packet.size(), 58u);
    auto word = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(packet[at]) |
                                   static_cast<unsigned char>(packet[at + 1]) << 8);
    };
    EXPECT_EQ(word(36), d.zone);
    EXPECT_EQ(word(22), d.net);
    EXPECT_EQ(word(2), d.node);
    EXPECT_NE(packet.find("Across"), std::string::npos);
  }
  // Sent bundles and done flow files are deleted; no flag is left.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ours.path(".")))
    if (e.is_regular_file() && e.path().string().find("/OUT") != std::string::npos)
      left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace marlvex::interop
