// Packets that binkd leaves in FILE on their own, and packet passwords,
// through the real marlvex binary: the bare packets come into WORK and are
// tossed with the sender check, the packets of a node with PACKET_PASSWORD
// carry it and the packets it sends must carry it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "outbound/packets.h"
#include "import/packet_builder.h"
#include "support/other_file_system.h"
#include "support/run_binary.h"

namespace marlvex {
namespace {

using testing::echomail;
using testing::packet_header;
using testing::packet_of;
using testing::read_base;
using testing::read_bytes;
using testing::run_marlvex;
using testing::run_program;
using testing::ScratchDir;
using testing::stored_text;
using testing::TestMessage;
using testing::write_bytes;

const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";
const std::string kAdapters = std::string("MARLVEX_ADAPTERS=") + MARLVEX_SOURCE_DIR + "/adapters";
const std::string kE3(1, '\xE3');

// A header from the link with the password field as given.
std::string header_with_password(std::uint16_t net, std::uint16_t node, const std::string& pw) {
  std::string h = packet_header(2, net, node);
  h.replace(26, 8, (pw + std::string(8, '\0')).substr(0, 8));
  return h;
}

TestMessage from(std::uint16_t net, std::uint16_t node, const std::string& text) {
  TestMessage m;
  m.orig_net = net;
  m.orig_node = node;
  m.text = text;
  return m;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& f : std::filesystem::directory_iterator(dir))
    names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The installation: 2:280/5 with the links 2:280/4 (PACKET_PASSWORD SeCret)
// and 2:281/10 (none), both on ECHO1, INTERFACE BINKLEY unless told.
class InboundPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"in", "work", "out"}) std::filesystem::create_directories(d / dir);
    for (const char* base : {"echo1/MSGS", "net/MATRIX", "lost/LOST"}) {
      std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
      auto r = run_program(kPcbmsg, {"create", d / base}, d.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    configure("BINKLEY", d / "work");
  }

  void configure(const std::string& interface, const std::string& work,
                 const std::string& more_nodes = "") {
    write_bytes(d / "MARLVEX.CFG", "ORIGIN 2:280/5\nINTERFACE " + interface + "\nFILE " + d / "in" +
                                       "\nWORK " + work + "\nPACKET " + d / "out" + "\nNET_MAIL " +
                                       d / "net" + "\nLOST_MAIL " + d / "lost" + "\nAREA 1 ECHO1 " +
                                       d / "echo1" +
                                       "\nNODE 2:280/4 1\nPACKET_PASSWORD SeCret\nCOMPRESS ZIP\n"
                                       "NODE 2:281/10 1\nCOMPRESS ZIP\n" +
                                       more_nodes);
  }

  std::vector<std::string> texts(const std::string& base) {
    auto check = run_program(kPcbmsg, {"check", d / base}, d.path());
    EXPECT_EQ(check.out, "OK\n") << base << ": " << check.err;
    std::vector<std::string> t;
    for (const auto& m : read_base(d / base)) t.push_back(m.text);
    std::sort(t.begin(), t.end());
    return t;
  }

  ScratchDir d;
};

// binkd's netmail packet (lower-case name) and a packet of upper-case name
// are tossed from FILE and leave it; what binkd is still receiving (the
// .dt and .hr pair) stays as it is.
TEST_F(InboundPackets, BarePacketsInFileAreTossedAndLeaveIt) {
  TestMessage netmail = from(280, 4, "Hello by binkd\r");
  netmail.to = "Sysop";
  const std::string bare = packet_of({netmail}, header_with_password(280, 4, "secret"));
  write_bytes(d / "in/e4f4a2d1.pkt", bare);
  // A node without PACKET_PASSWORD: the field is not looked at.
  write_bytes(d / "in/0B000001.PKT", packet_of({from(281, 10, echomail("ECHO1", "Echo\r"))},
                                               header_with_password(281, 10, "ANYTHING")));
  const std::string partial = bare.substr(0, 40);
  write_bytes(d / "in/5a5a5a5a.dt", partial);
  write_bytes(d / "in/5a5a5a5a.hr", "e4f4a2d2.pkt 212 1798280792 2:280/4@fidonet\n");

  auto r = run_marlvex(d.path(), {"IMPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(texts("net/MATRIX"), std::vector<std::string>{stored_text("FROM: (2:280/4.0)" + kE3 +
                                                                      "Hello by binkd" + kE3)});
  EXPECT_EQ(texts("echo1/MSGS"), std::vector<std::string>{stored_text("Echo" + kE3)});
  EXPECT_EQ(names_in(d / "in"), (std::vector<std::string>{"5a5a5a5a.dt", "5a5a5a5a.hr"}));
  EXPECT_EQ(read_bytes(d / "in/5a5a5a5a.dt"), partial);
  EXPECT_EQ(names_in(d / "work"), std::vector<std::string>{});
  const std::string log = read_bytes(d / "MARLVEX.LOG");
  for (const char* entry : {"Packet   : e4f4a2d1.pkt", "Packet   : 0B000001.PKT"})
    EXPECT_NE(log.find(std::string("\r\n             ") + entry), std::string::npos) << entry;
}

// Tossers and binkd name packets by the clock: a bare packet whose name WORK
// holds already (letter case aside) comes in under a fresh name, and both
// are tossed.
TEST_F(InboundPackets, ABarePacketWhoseNameWorkHoldsKeepsBoth) {
  write_bytes(d / "work/E4F4A2D1.PKT",
              packet_of({from(281, 10, echomail("ECHO1", "Left\r"))}, packet_header(2, 281, 10)));
  write_bytes(d / "in/e4f4a2d1.pkt", packet_of({from(280, 4, echomail("ECHO1", "Bare\r"))},
                                               header_with_password(280, 4, "SECRET")));
  auto r = run_marlvex(d.path(), {"IMPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("Bare" + kE3), stored_text("Left" + kE3)}));
  EXPECT_EQ(names_in(d / "in"), std::vector<std::string>{});
  EXPECT_EQ(names_in(d / "work"), std::vector<std::string>{});
  EXPECT_NE(read_bytes(d / "MARLVEX.LOG").find("Renamed  : e4f4a2d1.pkt to "), std::string::npos);
}

// The right password in other letters passes, a wrong one sets the packet
// aside with an error that names the packet and the node and shows neither
// password, on the console or in the log; a node without PACKET_PASSWORD is
// not checked.
TEST_F(InboundPackets, PacketPasswordsAreChecked) {
  const std::string wrong = packet_of({from(280, 4, echomail("ECHO1", "Wrong\r"))},
                                      header_with_password(280, 4, "Guess"));
  write_bytes(d / "in/0a000001.pkt", packet_of({from(280, 4, echomail("ECHO1", "Right\r"))},
                                               header_with_password(280, 4, "sECRET")));
  write_bytes(d / "in/0a000002.pkt", wrong);
  write_bytes(d / "work/0a000003.PKT", packet_of({from(281, 10, echomail("ECHO1", "Unchecked\r"))},
                                                 header_with_password(281, 10, "Guess")));

  auto r = run_marlvex(d.path(), {"IMPORT"});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.err,
            "ERROR: Packet 0a000002.pkt from 2:280/4 has a wrong packet password\n\a"
            "Packet 0a000002.pkt has been set aside as 0a000002.BAD\n\a");
  EXPECT_EQ(texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("Right" + kE3), stored_text("Unchecked" + kE3)}));
  EXPECT_EQ(names_in(d / "work"), std::vector<std::string>{"0a000002.BAD"});
  EXPECT_EQ(read_bytes(d / "work/0a000002.BAD"), wrong);
  const std::string log = read_bytes(d / "MARLVEX.LOG");
  EXPECT_NE(log.find("ERROR: Packet 0a000002.pkt from 2:280/4 has a wrong packet password"),
            std::string::npos)
      << log;
  for (const std::string& shown : {r.out, r.err, log}) {
    EXPECT_EQ(upper(shown).find("SECRET"), std::string::npos) << shown;
    EXPECT_EQ(upper(shown).find("GUESS"), std::string::npos) << shown;
  }
}

// FRONTDOOR and NONE keep their ways: a packet in FILE is no business of theirs.
TEST_F(InboundPackets, OtherInterfacesLeaveBarePacketsInFile) {
  for (const char* interface : {"FRONTDOOR", "NONE"}) {
    SCOPED_TRACE(interface);
    configure(interface, d / "work");
    write_bytes(d / "in/e4f4a2d1.pkt", packet_of({from(280, 4, echomail("ECHO1", "Bare\r"))},
                                                 header_with_password(280, 4, "SECRET")));
    auto r = run_marlvex(d.path(), {"IMPORT"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No packets to import!"), std::string::npos) << r.out;
    EXPECT_EQ(names_in(d / "in"), std::vector<std::string>{"e4f4a2d1.pkt"});
    EXPECT_EQ(texts("echo1/MSGS"), std::vector<std::string>{});
  }
}

// A WORK folder written in POSIX form and relative to the installation,
// missing here: the fatal error names the packet with '/' only, and the host
// path under it says where the folder was looked for, on the console and in
// the log. The packet stays in FILE.
TEST_F(InboundPackets, AFatalErrorUnderAPosixWorkFolderNamesItsPathsWithSlashes) {
  configure("BINKLEY", "nope/");
  const std::string packet = packet_of({from(280, 4, echomail("ECHO1", "Bare\r"))},
                                       header_with_password(280, 4, "SECRET"));
  write_bytes(d / "in/0a000001.pkt", packet);
  auto r = run_marlvex(d.path(), {"IMPORT"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string message = "Cannot write to nope/0a000001.pkt";
  const std::string note = "Host path: " + d / "nope/0a000001.pkt";
  EXPECT_EQ(r.err, message + "\n\a" + note + "\nNo such file or directory\n");
  const std::string log = read_bytes(d / "MARLVEX.LOG");
  EXPECT_NE(log.find("\r\n             " + message + "\r\n             " + note),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find('\\'), std::string::npos) << log;
  EXPECT_EQ(read_bytes(d / "in/0a000001.pkt"), packet);
}

using testing::OtherFileSystem;

// FILE and WORK on two file systems: the packet is copied across and goes
// from FILE, no stage is left behind, and a name WORK holds is kept.
TEST_F(InboundPackets, BarePacketsFromAnotherFileSystem) {
  OtherFileSystem work(d.path());
  if (work.path().empty()) GTEST_SKIP() << "no second file system for WORK here";
  configure("BINKLEY", work.path());
  write_bytes(work.path() + "/0A000001.PKT",
              packet_of({from(281, 10, echomail("ECHO1", "Left\r"))}, packet_header(2, 281, 10)));
  write_bytes(d / "in/0a000001.pkt", packet_of({from(280, 4, echomail("ECHO1", "First\r"))},
                                               header_with_password(280, 4, "SECRET")));
  write_bytes(d / "in/0a000002.pkt", packet_of({from(280, 4, echomail("ECHO1", "Second\r"))},
                                               header_with_password(280, 4, "SECRET")));
  auto r = run_marlvex(d.path(), {"IMPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("First" + kE3), stored_text("Left" + kE3),
                                      stored_text("Second" + kE3)}));
  EXPECT_EQ(names_in(d / "in"), std::vector<std::string>{});
  EXPECT_EQ(names_in(work.path()), std::vector<std::string>{});
}

// Under TOSS a bare packet is tossed and forwarded too; every packet made for
// a node, export and forwarding alike, carries its PACKET_PASSWORD in upper
// case, and a node without one gets eight NULs.
TEST_F(InboundPackets, TossForwardsABarePacketAndEveryPacketCarriesItsNodesPassword) {
  if (run_program("sh", {"-c", "command -v zip && command -v unzip"}, "/tmp").exit_code != 0)
    GTEST_FAIL() << "zip and unzip are needed (apt-get install zip unzip)";
  configure("BINKLEY", d / "work", "NODE 2:281/11 1\nCOMPRESS ZIP\n");
  std::string cfg = read_bytes(d / "MARLVEX.CFG");
  cfg.replace(cfg.find("NODE 2:281/10 1\n"), 16, "NODE 2:281/10 1\nPACKET_PASSWORD other\n");
  write_bytes(d / "MARLVEX.CFG", cfg);
  auto post = run_program(kPcbmsg, {"post", d / "echo1/MSGS", "--subject", "From the BBS"},
                          d.path(), {"TZ=UTC"}, "Written on the BBS\n");
  ASSERT_EQ(post.exit_code, 0) << post.err;
  write_bytes(
      d / "in/e4f4a2d1.pkt",
      packet_of({from(280, 4, echomail("ECHO1", "Passing\rSEEN-BY: 280/4\r\x01PATH: 280/4\r"))},
                header_with_password(280, 4, "SECRET")));

  auto r = run_marlvex(d.path(), {"TOSS"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_in(d / "in"), std::vector<std::string>{});
  EXPECT_EQ(texts("echo1/MSGS").size(), 2u);

  // Every bundle unpacked; its packets sorted by the node they are for.
  std::map<std::uint16_t, std::vector<std::string>> fields;  // node number -> password fields
  std::filesystem::create_directories(d / "unpack");
  for (const std::string& name : names_in(d / "out")) {
    if (upper(name).find(".FLO") != std::string::npos) continue;
    std::filesystem::remove_all(d / "unpack");
    std::filesystem::create_directories(d / "unpack");
    auto u = run_program("unzip", {"-q", "-o", d / ("out/" + name)}, d / "unpack");
    ASSERT_EQ(u.exit_code, 0) << name << ": " << u.err;
    for (const std::string& packet : names_in(d / "unpack")) {
      std::string bytes = read_bytes(d / ("unpack/" + packet));
      ASSERT_GE(bytes.size(), outbound::kPacketHeaderSize) << packet;
      std::uint16_t node = static_cast<std::uint8_t>(bytes[2]) |
                           static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[3]) << 8);
      fields[node].push_back(bytes.substr(26, 8));
    }
  }
  const std::map<std::uint16_t, std::vector<std::string>> expected{
      {4, {std::string("SECRET\0\0", 8)}},                                   // export only
      {10, {std::string("OTHER\0\0\0", 8), std::string("OTHER\0\0\0", 8)}},  // export, forward
      {11, {std::string(8, '\0'), std::string(8, '\0')}},
  };
  EXPECT_EQ(fields, expected);
}

}  // namespace
}  // namespace marlvex
