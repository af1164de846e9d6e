// TOSS through the real marlvex binary on a hub with three links: a
// conference message exported to all of them, a bundle from one link tossed
// into the bases and forwarded into bundles for the other two, packed with
// the real zip and arj through the archiver adapters; the forwarded packets
// unpacked again and read byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "import/packet_builder.h"
#include "outbound/stored_message.h"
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
using testing::TestMessage;
using testing::write_bytes;

const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";
const std::string kAdapters = std::string("MARLVEX_ADAPTERS=") + MARLVEX_SOURCE_DIR + "/adapters";
// Monday 7 March 1994, 21:05:30 UTC.
const std::string kMonday = "MARLVEX_NOW=763074330";

bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

util::Bytes bytes_of(const std::string& s, std::size_t from = 0) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()) + from, s.size() - from};
}

struct ParsedMessage {
  outbound::PackedMessage header;
  std::string body;
};

struct ParsedPacket {
  outbound::PacketHeader header;
  std::vector<ParsedMessage> messages;
};

// Reads a packet as a tosser does; fails the test on anything out of place.
ParsedPacket parse_packet(const std::string& p) {
  ParsedPacket out;
  if (p.size() < outbound::kPacketHeaderSize + 2) {
    ADD_FAILURE() << "packet too short: " << p.size();
    return out;
  }
  out.header = outbound::decode_packet_header(bytes_of(p).first<outbound::kPacketHeaderSize>());
  std::size_t pos = outbound::kPacketHeaderSize;
  while (pos + 2 <= p.size() && !(p[pos] == 0 && p[pos + 1] == 0)) {
    std::size_t used = 0;
    auto h = outbound::decode_packed_message(bytes_of(p, pos), &used);
    std::size_t end = h ? p.find('\0', pos + used) : std::string::npos;
    if (!h || end == std::string::npos) {
      ADD_FAILURE() << "damaged message at " << pos;
      return out;
    }
    out.messages.push_back({*h, p.substr(pos + used, end - pos - used)});
    pos = end + 1;
  }
  EXPECT_EQ(pos + 2, p.size()) << "the terminator ends the packet";
  return out;
}

class TossE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("zip") || !have("unzip") || !have("arj"))
      GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
    for (const char* dir : {"in", "work", "out", "pack", "unpack"})
      std::filesystem::create_directories(d / dir);
    for (const char* base : {"echo1/MSGS", "net/MATRIX", "lost/LOST"}) {
      std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
      auto r = run_program(kPcbmsg, {"create", d / base}, d.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // The hub 2:100/9 (AKA 2:101/7) and its links 100/2 (zip), 100/4 (arj)
    // and 100/6 (zip, sent to from the AKA), all on ECHO1.
    write_bytes(d / "MARLVEX.CFG",
                "ORIGIN 2:100/9\n"
                "AKA 1 2:101/7\n"
                "INTERFACE BINKLEY\n"
                "FILE " +
                    d / "in" +
                    "\n"
                    "WORK " +
                    d / "work" +
                    "\n"
                    "PACKET " +
                    d / "out" +
                    "\n"
                    "NET_MAIL " +
                    d / "net" +
                    "\n"
                    "LOST_MAIL " +
                    d / "lost" +
                    "\n"
                    "AREA 1 ECHO1 " +
                    d / "echo1" +
                    "\n"
                    "NODE 2:100/2 1\n"
                    "COMPRESS ZIP\n"
                    "NODE 2:100/4 1\n"
                    "COMPRESS ARJ\n"
                    "NODE 2:100/6 1\n"
                    "COMPRESS ZIP\n"
                    "USE_AKA 1\n");
  }

  TestMessage from_link(const std::string& body) {
    TestMessage m;
    m.orig_net = 100;
    m.orig_node = 2;
    m.dest_net = 100;
    m.dest_node = 9;
    m.text = echomail("ECHO1", body);
    return m;
  }

  // The packet unpacked from a forwarding bundle with the tool's own command.
  std::string unpack(const std::vector<std::string>& command, const std::string& packet) {
    auto r = run_program(command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                         d / "unpack");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string bytes = read_bytes(d / ("unpack/" + packet));
    EXPECT_FALSE(bytes.empty()) << packet << " in " << command.back();
    return bytes;
  }

  std::vector<std::string> texts(const std::string& base) {
    auto check = run_program(kPcbmsg, {"check", d / base}, d.path());
    EXPECT_EQ(check.out, "OK\n") << base << ": " << check.err;
    std::vector<std::string> t;
    for (const auto& m : read_base(d / base)) t.push_back(m.text);
    return t;
  }

  ScratchDir d;
};

TEST_F(TossE2E, HubExportsTossesAndForwards) {
  auto post = run_program(kPcbmsg, {"post", d / "echo1/MSGS", "--subject", "From the BBS"},
                          d.path(), {kMonday, "TZ=UTC"}, "Written on the BBS\n");
  ASSERT_EQ(post.exit_code, 0) << post.err;

  write_bytes(
      d / "pack/0a000001.pkt",
      packet_of({from_link("\x01MSGID: 2:100/2 1\rHello hub\rSEEN-BY: 100/2 3\r\x01PATH: 100/2\r"),
                 from_link("Already at 100/4\rSEEN-BY: 100/2 4\r\x01PATH: 100/2\r"),
                 from_link("Looped\rSEEN-BY: 100/2\r\x01PATH: 100/9 2\r")},
                packet_header(2, 100, 2)));
  auto zip = run_program("zip", {"-q", "-j", "b.zip", "0a000001.pkt"}, d / "pack");
  ASSERT_EQ(zip.exit_code, 0) << zip.err;
  // From 100/2 to 100/9: net + 0, node - 7.
  write_bytes(d / "in/0000FFF9.MO0", read_bytes(d / "pack/b.zip"));

  auto r = run_marlvex(d.path(), {"toss"}, {kAdapters, kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::size_t export_at = r.out.find("Toss - Export...\n");
  std::size_t import_at = r.out.find("Toss - Import...\n");
  EXPECT_NE(export_at, std::string::npos) << r.out;
  EXPECT_LT(export_at, import_at) << r.out;
  EXPECT_EQ(r.out.find("No packets to import!"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFF9.MO0"));
  EXPECT_EQ(files_in(d / "work"), std::vector<std::string>{});

  // Every link has its export bundle (digit 0); the two others also their
  // forwarding bundle, the next digit of the day. No packet is left over.
  EXPECT_EQ(
      files_in(d / "out"),
      (std::vector<std::string>{"00000005.MO0", "00000005.MO1", "00000007.MO0", "00010001.MO0",
                                "00010001.MO1", "00640002.flo", "00640004.flo", "00640006.flo"}));
  std::string out = d / "out/";
  EXPECT_EQ(read_bytes(d / "out/00640002.flo"), "^" + out + "00000007.MO0\r\n");
  EXPECT_EQ(read_bytes(d / "out/00640004.flo"),
            "^" + out + "00000005.MO0\r\n^" + out + "00000005.MO1\r\n");
  EXPECT_EQ(read_bytes(d / "out/00640006.flo"),
            "^" + out + "00010001.MO0\r\n^" + out + "00010001.MO1\r\n");

  // Forwarding packets: counter from second 30, two per node, the forwarding
  // one second; always eight characters before ".PKT".
  ParsedPacket to4 =
      parse_packet(unpack({"arj", "e", "-y", d / "out/00000005.MO1"}, "07210521.PKT"));
  ParsedPacket to6 = parse_packet(unpack({"unzip", "-o", d / "out/00010001.MO1"}, "07210523.PKT"));

  EXPECT_EQ(to4.header.orig_net, 100);
  EXPECT_EQ(to4.header.orig_node, 9);
  EXPECT_EQ(to4.header.dest_node, 4);
  EXPECT_EQ(to6.header.orig_net, 101);
  EXPECT_EQ(to6.header.orig_node, 7);
  EXPECT_EQ(to6.header.dest_node, 6);
  EXPECT_EQ(to6.header.year, 1994);
  EXPECT_EQ(to6.header.month, 2);

  const std::string end = "\r\n\r\n";
  std::vector<std::string> bodies4, bodies6;
  for (const auto& m : to4.messages) {
    bodies4.push_back(m.body);
    EXPECT_EQ(m.header.orig_node, 9);
    EXPECT_EQ(m.header.dest_node, 4);
    EXPECT_EQ(m.header.to, "All") << "forwarded as it came in";
    EXPECT_EQ(m.header.from, "Joe Sender");
    EXPECT_EQ(m.header.date, "07 Mar 94  09:05:11");
  }
  for (const auto& m : to6.messages) {
    bodies6.push_back(m.body);
    EXPECT_EQ(m.header.orig_net, 101);
    EXPECT_EQ(m.header.orig_node, 7);
    EXPECT_EQ(m.header.dest_node, 6);
  }
  EXPECT_EQ(bodies4,
            (std::vector<std::string>{
                "AREA:ECHO1\r\x01MSGID: 2:100/2 1\rHello hub\rSEEN-BY: 100/2 3 4 6 101/7\r\n"
                "\x01PATH: 100/2 9" +
                    end,
                "AREA:ECHO1\rLooped\rSEEN-BY: 100/2 4 6 101/7\r\n\x01PATH: 100/9 2" + end}));
  EXPECT_EQ(bodies6,
            (std::vector<std::string>{
                "AREA:ECHO1\r\x01MSGID: 2:100/2 1\rHello hub\rSEEN-BY: 100/2 3 4 6 101/7\r\n"
                "\x01PATH: 100/2 9" +
                    end,
                "AREA:ECHO1\rAlready at 100/4\rSEEN-BY: 100/2 4 6 101/7\r\n\x01PATH: 100/2 9" + end,
                "AREA:ECHO1\rLooped\rSEEN-BY: 100/2 4 6 101/7\r\n\x01PATH: 100/9 2" + end}));

  // The base holds the BBS's message and the two that never passed here.
  std::string e(1, '\xE3');
  auto echo = texts("echo1/MSGS");
  ASSERT_EQ(echo.size(), 3u);
  EXPECT_EQ(echo[1].substr(0, 10), "Hello hub" + e);
  EXPECT_EQ(echo[2].substr(0, 17), "Already at 100/4" + e);
  EXPECT_EQ(texts("lost/LOST").size(), 0u);

  std::string log = read_bytes(d / "MARLVEX.LOG");
  for (const char* entry :
       {"UNZIP    : 0000FFF9.MO0", "Packet   : 0a000001.pkt", "ZIP      : 00000007.MO0",
        "ARJ      : 00000005.MO0", "ARJ      : 00000005.MO1", "ZIP      : 00010001.MO1"})
    EXPECT_NE(log.find(std::string("\r\n             ") + entry), std::string::npos) << entry;
  EXPECT_NE(log.find(" Normal exit"), std::string::npos);

  // A second TOSS finds nothing new: the imported messages are not exported
  // back, and nothing is forwarded.
  r = run_marlvex(d.path(), {"TOSS"}, {kAdapters, kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Toss - Import...\nNo packets to import!"), std::string::npos) << r.out;
  EXPECT_EQ(files_in(d / "out").size(), 8u);
}

// A hub's whole day in one TOSS: a bundle from 100/2 brings echomail and two
// AreaFix requests (a query and an add), the mailer left a netmail for the
// sysop in its folder; the echomail is forwarded to the other links, both
// requests are answered (replies in the netmail folder, copies in the netmail
// base), 100/2's NODE line is rewritten, and the folder netmail is taken in.
TEST_F(TossE2E, AreafixByBundleAndNetmailFromTheFolder) {
  std::filesystem::create_directories(d / "mail");
  std::filesystem::create_directories(d / "echo2");
  ASSERT_EQ(run_program(kPcbmsg, {"create", d / "echo2/MSGS"}, d.path()).exit_code, 0);
  std::string cfg = read_bytes(d / "MARLVEX.CFG");
  cfg.replace(cfg.find("NODE 2:100/2 1\n"), 15, "NODE 2:100/2 1\nPASSWORD SESAME\n");
  cfg += "MAIL " + d / "mail" + "\nAREA 2 ECHO2 " + d / "echo2" + "\n";
  write_bytes(d / "MARLVEX.CFG", cfg);

  TestMessage query = from_link("");
  query.to = "AreaFix";
  query.subject = "sesame -Q";
  query.text = "\x01INTL 2:100/9 2:100/2\r";
  TestMessage add = query;
  add.subject = "sesame";
  add.text = "\x01INTL 2:100/9 2:100/2\r+ECHO2\r";
  write_bytes(d / "pack/0a000002.pkt",
              packet_of({from_link("Hello hub\rSEEN-BY: 100/2\r\x01PATH: 100/2\r"), query, add},
                        packet_header(2, 100, 2)));
  ASSERT_EQ(run_program("zip", {"-q", "-j", "b.zip", "0a000002.pkt"}, d / "pack").exit_code, 0);
  write_bytes(d / "in/0000FFF9.MO0", read_bytes(d / "pack/b.zip"));

  outbound::StoredMessage folder_msg;
  folder_msg.from = "Remote Friend";
  folder_msg.to = "Hub Sysop";
  folder_msg.subject = "By the mailer";
  folder_msg.date = "07 Mar 94  20:00:00";
  folder_msg.orig_net = 100;
  folder_msg.orig_node = 6;
  folder_msg.dest_net = 100;
  folder_msg.dest_node = 9;
  folder_msg.attribute = 0x0101;
  auto header = outbound::encode_stored_header(folder_msg);
  write_bytes(d / "mail/5.MSG",
              std::string(header.begin(), header.end()) + "Hello from the folder\r" + '\0');

  auto r = run_marlvex(d.path(), {"TOSS"}, {kAdapters, kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // Forwarded to 100/4 and 100/6, not back to 100/2.
  auto out = files_in(d / "out");
  EXPECT_NE(std::find(out.begin(), out.end(), "00000005.MO0"), out.end()) << r.out;
  EXPECT_NE(std::find(out.begin(), out.end(), "00010001.MO0"), out.end());
  EXPECT_EQ(std::find(out.begin(), out.end(), "00640002.flo"), out.end());
  EXPECT_EQ(texts("echo1/MSGS").size(), 1u);

  // Both requests answered by netmail to 100/2 in the mailer's folder; the
  // folder's own message was taken in and deleted (NET_TOSS PCBOARD).
  EXPECT_FALSE(std::filesystem::exists(d / "mail/5.MSG"));
  int replies = 0;
  for (const auto& name : files_in(d / "mail")) {
    std::string m = read_bytes(d / ("mail/" + name));
    ASSERT_GE(m.size(), outbound::kStoredHeaderSize) << name;
    std::vector<std::uint8_t> b(m.begin(), m.end());
    auto h = outbound::decode_stored_header(b);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->dest_node, 2) << name;
    EXPECT_EQ(m.find("SESAME"), std::string::npos) << "no password in a reply";
    ++replies;
  }
  EXPECT_EQ(replies, 2);

  // The netmail base: the two requests (password masked), their two replies
  // and the folder netmail; nothing leaks the password.
  auto net = texts("net/MATRIX");
  EXPECT_EQ(net.size(), 5u);
  std::string matrix = read_bytes(d / "net/MATRIX");
  EXPECT_EQ(matrix.find("SESAME"), std::string::npos);
  EXPECT_EQ(matrix.find("sesame"), std::string::npos);
  EXPECT_NE(matrix.find("Hello from the folder"), std::string::npos);
  EXPECT_EQ(read_bytes(d / "MARLVEX.LOG").find("SESAME"), std::string::npos);

  // 100/2 now carries both areas; the rest of the file is as it was.
  std::string new_cfg = read_bytes(d / "MARLVEX.CFG");
  EXPECT_NE(new_cfg.find("NODE     2:100/2  1-2\r\n"), std::string::npos) << new_cfg;
  EXPECT_EQ(new_cfg.substr(0, cfg.find("NODE 2:100/2")), cfg.substr(0, cfg.find("NODE 2:100/2")));
  EXPECT_EQ(run_marlvex(d.path(), {"LIST", "ALL"}).exit_code, 0) << "the rewritten file reads";
  for (const char* base : {"echo1/MSGS", "echo2/MSGS", "net/MATRIX", "lost/LOST"})
    EXPECT_EQ(run_program(kPcbmsg, {"check", d / base}, d.path()).exit_code, 0) << base;
}

// binkd is in a session with 100/4 and holds its busy flag: the run leaves
// that link's files alone and keeps its packets, the BBS's message and the
// forwarded copy, for the run that finds it free; nothing is sent twice.
TEST_F(TossE2E, ALinkThatTheMailerHoldsGetsItsMailOnceItIsFree) {
  auto post = run_program(kPcbmsg, {"post", d / "echo1/MSGS", "--subject", "From the BBS"},
                          d.path(), {kMonday, "TZ=UTC"}, "Written on the BBS\n");
  ASSERT_EQ(post.exit_code, 0) << post.err;
  TestMessage hello = from_link("Hello hub\rSEEN-BY: 100/2\r\x01PATH: 100/2\r");
  hello.subject = "Hello";
  write_bytes(d / "pack/0a000001.pkt", packet_of({hello}, packet_header(2, 100, 2)));
  ASSERT_EQ(run_program("zip", {"-q", "-j", "b.zip", "0a000001.pkt"}, d / "pack").exit_code, 0);
  write_bytes(d / "in/0000FFF9.MO0", read_bytes(d / "pack/b.zip"));
  const std::string flag = d / "out/00640004.bsy";
  write_bytes(flag, "777\n");

  auto r = run_marlvex(d.path(), {"TOSS"}, {kAdapters, kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(flag), "777\n");
  EXPECT_FALSE(std::filesystem::exists(d / "out/00640004.flo"));
  const std::string out = d / "out/";
  EXPECT_EQ(read_bytes(d / "out/00640002.flo"), "^" + out + "00000007.MO0\r\n");
  EXPECT_EQ(read_bytes(d / "out/00640006.flo"),
            "^" + out + "00010001.MO0\r\n^" + out + "00010001.MO1\r\n");
  // 100/4's export packet (counter 30 + 2) and forwarding packet wait.
  EXPECT_EQ(files_in(d / "out"),
            (std::vector<std::string>{
                "00000007.MO0", "00010001.MO0", "00010001.MO1", "00640002.flo", "00640004.bsy",
                "00640006.flo", "07210520.FWD", "07210520.PKT", "07210521.FWD", "07210521.PKT"}));

  std::filesystem::remove(flag);
  r = run_marlvex(d.path(), {"TOSS"}, {kAdapters, kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(
      files_in(d / "out"),
      (std::vector<std::string>{"00000005.MO0", "00000005.MO1", "00000007.MO0", "00010001.MO0",
                                "00010001.MO1", "00640002.flo", "00640004.flo", "00640006.flo"}));
  EXPECT_EQ(read_bytes(d / "out/00640004.flo"),
            "^" + out + "00000005.MO0\r\n^" + out + "00000005.MO1\r\n");
  EXPECT_EQ(read_bytes(d / "out/00640006.flo"),
            "^" + out + "00010001.MO0\r\n^" + out + "00010001.MO1\r\n");
  std::vector<std::string> subjects;
  for (const char* bundle : {"00000005.MO0", "00000005.MO1"}) {
    std::filesystem::remove_all(d / "unpack");
    std::filesystem::create_directories(d / "unpack");
    auto arj = run_program("arj", {"e", "-y", d / ("out/" + std::string(bundle))}, d / "unpack");
    ASSERT_EQ(arj.exit_code, 0) << arj.out;
    for (const std::string& name : files_in(d / "unpack")) {
      ParsedPacket p = parse_packet(read_bytes(d / ("unpack/" + name)));
      EXPECT_EQ(p.header.dest_node, 4);
      for (const auto& m : p.messages) subjects.push_back(m.header.subject);
    }
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"From the BBS", "Hello"}));

  r = run_marlvex(d.path(), {"TOSS"}, {kAdapters, kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(files_in(d / "out").size(), 8u) << "nothing is sent twice";
  EXPECT_EQ(read_bytes(d / "out/00640004.flo"),
            "^" + out + "00000005.MO0\r\n^" + out + "00000005.MO1\r\n");
}

TEST_F(TossE2E, NothingToImport) {
  auto r = run_marlvex(d.path(), {"TOSS"}, {kAdapters, kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Toss - Export...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Toss - Import...\nNo packets to import!\n"), std::string::npos) << r.out;
  EXPECT_EQ(files_in(d / "out"), std::vector<std::string>{});
  std::string log = read_bytes(d / "MARLVEX.LOG");
  EXPECT_NE(log.find(" Normal exit"), std::string::npos);
}

}  // namespace
}  // namespace marlvex
