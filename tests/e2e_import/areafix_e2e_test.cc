// AreaFix through the real marlvex binary: a request is served only when it
// comes from the link whose packet brought it. A link's packet that carries a
// request in another node's name changes nothing and is answered as from a
// node we do not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "import/packet_builder.h"
#include "support/run_binary.h"

namespace marlvex {
namespace {

using testing::packet_header;
using testing::packet_of;
using testing::read_bytes;
using testing::run_marlvex;
using testing::run_program;
using testing::ScratchDir;
using testing::TestMessage;
using testing::write_bytes;

const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";

// Who sent the packet, and whose request it carries.
struct Sender {
  std::uint16_t node;
  std::uint16_t point;  // 0: a node of its own
};

struct AreafixCase {
  const char* name;
  Sender packet;        // the packet header's origin
  Sender request;       // the request's origin: its header, its INTL and FMPT lines
  const char* subject;  // the password word
  // The NODE line the run leaves, or nullptr for a request that is refused.
  const char* node_line;
};

void PrintTo(const AreafixCase& c, std::ostream* os) { *os << c.name; }

const char kConfig[] =
    "NODE 2:280/2 1\n"
    "PASSWORD PW2\n"
    "NODE 2:280/3 1\n"
    "NODE 2:280/2.7 1\n";

class AreafixSender : public ::testing::TestWithParam<AreafixCase> {
 protected:
  void SetUp() override {
    for (const char* dir : {"work", "mail", "echo1", "echo2"})
      std::filesystem::create_directories(d / dir);
    for (const char* base : {"net/MATRIX", "lost/LOST"}) {
      std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
      ASSERT_EQ(run_program(kPcbmsg, {"create", d / base}, d.path()).exit_code, 0);
    }
    config = "ORIGIN 2:280/5\nWORK " + d / "work" + "\nMAIL " + d / "mail" + "\nNET_MAIL " +
             d / "net" + "\nLOST_MAIL " + d / "lost" + "\nAREA 1 ECHO1 " + d / "echo1" +
             "\nAREA 2 ECHO2 " + d / "echo2" + "\n" + kConfig;
    write_bytes(d / "MARLVEX.CFG", config);
  }

  // Every *.MSG of the netmail folder, one after the other.
  std::string netmail_folder() {
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(d / "mail")) all += read_bytes(e.path());
    return all;
  }

  ScratchDir d;
  std::string config;
};

TEST_P(AreafixSender, ServedOnlyForTheLinkThatSentThePacket) {
  const AreafixCase& c = GetParam();
  TestMessage m;
  m.orig_net = 280;
  m.orig_node = c.request.node;
  m.to = "AreaFix";
  m.from = "Sysop";
  m.subject = c.subject;
  m.attribute = 1;
  m.text = "\x01INTL 2:280/5 2:280/" + std::to_string(c.request.node) + "\r";
  if (c.request.point != 0)
    m.text +=
        "\x01"
        "FMPT " +
        std::to_string(c.request.point) + "\r";
  m.text += "+ECHO2\r";
  write_bytes(d / "work/00000001.PKT", packet_of({m}, packet_header(2, 280, c.packet.node)));

  testing::RunResult r = run_marlvex(d.path(), {"IMPORT"});
  ASSERT_EQ(r.exit_code, c.node_line != nullptr ? 0 : 2) << r.out << r.err;
  const std::string requester =
      "2:280/" + std::to_string(c.request.node) + "." + std::to_string(c.request.point);
  const std::string log = read_bytes(d / "MARLVEX.LOG");
  EXPECT_NE(log.find("AreaFix  : " + requester), std::string::npos) << log;
  const std::string replies = netmail_folder();
  if (c.node_line == nullptr) {
    EXPECT_EQ(read_bytes(d / "MARLVEX.CFG"), config);
    const std::string error = "ERROR: AreaFix request of " + requester +
                              " came in a packet from 2:280/" + std::to_string(c.packet.node) +
                              ", refused!";
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    EXPECT_NE(log.find(error), std::string::npos) << log;
    EXPECT_NE(
        replies.find("Access to AREAFIX is not available for " + requester + " on 2:280/5.0\r"),
        std::string::npos)
        << replies;
    EXPECT_EQ(log.find("Add/Drop"), std::string::npos) << log;
  } else {
    EXPECT_NE(read_bytes(d / "MARLVEX.CFG").find(std::string(c.node_line) + "\r\n"),
              std::string::npos)
        << read_bytes(d / "MARLVEX.CFG");
    EXPECT_NE(replies.find("Added   ECHO2\r"), std::string::npos) << replies;
    EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AreafixSender,
    ::testing::Values(
        // 2:280/2's packet speaks for 2:280/3, which has no password.
        AreafixCase{"AnotherLinksNameIsRefused", {2, 0}, {3, 0}, "", nullptr},
        // ... and for 2:280/2 with the right password, from 2:280/3's packet.
        AreafixCase{"ThePasswordDoesNotMakeUpForTheSender", {3, 0}, {2, 0}, "PW2", nullptr},
        AreafixCase{"ALinkForItself", {3, 0}, {3, 0}, "", "NODE     2:280/3  1-2"},
        AreafixCase{"ALinkWithItsPassword", {2, 0}, {2, 0}, "PW2", "NODE     2:280/2  1-2"},
        // A type 2 header carries no point: the point's packets name its boss.
        AreafixCase{"APointInItsBossesName", {2, 0}, {2, 7}, "", "NODE     2:280/2.7  1-2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlvex
