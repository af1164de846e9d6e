// EXPORT through the real binary: conferences made and filled by pcbmsg, the
// real archivers through the adapters, and the files left for the mailer.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "outbound/packets.h"
#include "outbound/stored_message.h"
#include "support/run_binary.h"
#include "util/bytes.h"

namespace marlvex {
namespace {

using testing::read_bytes;
using testing::run_marlvex;
using testing::run_program;
using testing::ScratchDir;
using testing::write_bytes;

// One message of an unpacked packet.
struct Parsed {
  outbound::PackedMessage header;
  std::string text;
};
// The result of parse_packet: messages keep their order in the packet, and a damaged packet gives
// those read before the damage.
struct ParsedPacket {
  outbound::PacketHeader header;
  std::vector<Parsed> messages;
  // True only when the two closing zero bytes are also the last two bytes of the packet, so
  // trailing data leaves it false.
  bool terminated = false;
};

// Walks the packet from its header through the messages: a decoded message header, then text up to
// a NUL, until two zero bytes stand where the next message would begin.
ParsedPacket parse_packet(const std::string& bytes) {
  ParsedPacket p;
  std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
  EXPECT_GE(b.size(), outbound::kPacketHeaderSize);
  // EXPECT_GE reports a short packet but does not return, so this line keeps the fixed-size span
  // below from reaching past the data.
  if (b.size() < outbound::kPacketHeaderSize) return p;
  p.header = outbound::decode_packet_header(
      std::span<const std::uint8_t, outbound::kPacketHeaderSize>(b.data(), outbound::kPacketHeaderSize));
  std::size_t pos = outbound::kPacketHeaderSize;
  while (pos + 2 <= b.size()) {
    if (b[pos] == 0 && b[pos + 1] == 0) {
      p.terminated = pos + 2 == b.size();
      break;
    }
    std::size_t used = 0;
    auto m = outbound::decode_packed_message(util::Bytes(b).subspan(pos), &used);
    // A header that cannot be decoded ends the walk with terminated still false, which the caller
    // can test.
    if (!m) break;
    pos += used;
    std::size_t end = pos;
    while (end < b.size() && b[end] != 0) ++end;
    // b is a byte copy of the input, so the same offsets serve for cutting the text out of the
    // string.
    p.messages.push_back({*m, std::string(bytes, pos, end - pos)});
    // Steps over the NUL. If the text had none, pos ends up past the data, the loop stops and
    // terminated stays false.
    pos = end + 1;
  }
  return p;
}

// An installation with two conferences, a netmail base and a lost-mail base, plus helpers that
// post messages, run tools and read back what EXPORT left for the mailer.
struct Installation {
  ScratchDir dir;
  std::string cfg;

  // The extra lines go to the end of the configuration. Tests put their NODE entries there, and
  // detail lines such as USE_AKA or COMPRESS must directly follow the NODE they belong to.
  explicit Installation(const std::string& interface, const std::string& extra = "") {
    for (const char* d : {"out", "in", "work", "mail", "fd", "bbs/one", "bbs/two", "bbs/net",
                          "bbs/lost"})
      std::filesystem::create_directories(dir / d);
    cfg = "ORIGIN 2:280/1\nTAG Marlvex test BBS\nSYSOP Test Sysop\nAKA 1 2:281/10\n"
          "AKA_TAG Second network\nINTERFACE " + interface + "\nNET_MAIL " + (dir / "bbs/net") +
          "\nLOST_MAIL " + (dir / "bbs/lost") + "\nPACKET " + (dir / "out") + "\nFILE " +
          (dir / "in") + "\nWORK " + (dir / "work") + "\nMAIL " + (dir / "mail") +
          "\nFRONTDOOR " + (dir / "fd") + "\nAREA 1 ECHO.ONE " + (dir / "bbs/one") +
          "\nAREA 2 ECHO.TWO " + (dir / "bbs/two") + "\n" + extra;
    write_bytes(dir / "MARLVEX.CFG", cfg);
    // The bases need their folders, made above. They start without messages, so a test knows the
    // number of each message it posts.
    for (const char* b : {"bbs/one/MSGS", "bbs/two/MSGS", "bbs/net/MATRIX", "bbs/lost/LOST"})
      pcbmsg({"create", dir / b});
  }
  void pcbmsg(const std::vector<std::string>& args, const std::string& input = "") {
    auto r = run_program(PCBMSG_BINARY, args, dir.path(), {}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Date and time are fixed, so the packed date can be compared; options in more come last and
  // reach pcbmsg as they are.
  void post(const std::string& base, const std::string& subject, const std::string& text,
            std::vector<std::string> more = {}) {
    std::vector<std::string> args{"post", dir / base, "--from", "John Doe", "--to", "All",
                                  "--subject", subject, "--date", "03-07-94", "--time", "09:05"};
    args.insert(args.end(), more.begin(), more.end());
    pcbmsg(args, text);
  }
  // Every flow file of the outbound (PACKET, the zone folders beside it and
  // the point folders), by its path from the installation's folder -> the
  // bundle paths it lists.
  std::map<std::string, std::vector<std::string>> flow_files() {
    std::map<std::string, std::vector<std::string>> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      std::string name = std::filesystem::relative(e.path(), dir.path()).string();
      // Accepts, for example, out/01180002.flo, out.001/0069002a.flo and
      // out/01180003.pnt/00000007.flo. The eight hex digits are net and node: 0118 is 280 and 0002
      // is 2. In a point folder the file is named after the point instead.
      if (!std::regex_match(name, std::regex("out(\\.[0-9a-f]{3})?/([0-9a-f]{8}\\.pnt/)?"
                                             "[0-9a-f]{8}\\.[fhcd]lo")))
        continue;
      std::string body = read_bytes(e.path().string());
      // A bundle line is a caret, the path and CR LF; the captured part is the path alone. A flow
      // file without such a line gets no entry in the map.
      std::regex line("\\^([^\r\n]*)\r\n");
      for (auto it = std::sregex_iterator(body.begin(), body.end(), line);
           it != std::sregex_iterator(); ++it)
        out[name].push_back((*it)[1]);
    }
    return out;
  }
  // The packets inside a bundle, unpacked with the Debian tool.
  std::vector<ParsedPacket> unpack(const std::string& bundle, const std::string& tool) {
    // The folder lies beside "out", not in it, so unpacked packets are never counted as outbound
    // files. It stays after the call; unpacking the same bundle again overwrites its files, which
    // is what the -o and -y options permit.
    std::string x = dir / ("x-" + std::filesystem::path(bundle).filename().string());
    std::filesystem::create_directories(x);
    std::vector<std::string> args =
        tool == "unzip" ? std::vector<std::string>{"-o", "-qq", bundle, "-d", x}
                        : std::vector<std::string>{"e", "-y", bundle, x + "/"};
    auto r = run_program(tool, args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<ParsedPacket> packets;
    for (auto& e : std::filesystem::directory_iterator(x)) {
      // Packet names are six decimal digits, two hex digits and .PKT; any other file in the bundle
      // fails the test.
      EXPECT_TRUE(std::regex_match(e.path().filename().string(),
                                   std::regex("[0-9]{6}[0-9a-f]{2}\\.PKT")))
          << e.path();
      packets.push_back(parse_packet(read_bytes(e.path().string())));
    }
    return packets;
  }
};

// MARLVEX.CNF is read as records of 32 bytes: the name in the first 20, then the pointer as a
// little-endian 32-bit number. The second record thus has its name at 32 and its pointer at 52. A
// name that is not found gives -1.
std::int32_t pointer_of(const std::string& cnf, const std::string& name) {
  std::vector<std::uint8_t> b(cnf.begin(), cnf.end());
  for (std::size_t off = 0; off + 32 <= b.size(); off += 32)
    if (util::get_text(b, off, 20) == name) return util::get_le32s(b, off + 20);
  return -1;
}

TEST(Export, BinkleyOutboundForThreeLinksAndANetmail) {
  // USE_AKA and COMPRESS stand after NODE 2:281/5, so that link alone is served from the AKA and
  // packed with ARJ. The other two get the default ZIP.
  Installation in("BINKLEY",
                  "NODE 2:280/2 1,2\nNODE 2:281/5 1\nUSE_AKA 1\nCOMPRESS ARJ\n"
                  "NODE 2:280/3.7 2\n");
  in.post("bbs/one/MSGS", "First", "Hello from one\nSecond line\n");
  in.post("bbs/one/MSGS", "Second", "More text\n");
  in.post("bbs/two/MSGS", "Other", "Hello from two\n", {"--private"});
  // The first line of the text carries the destination, 2:280/9, which is no configured link; the
  // header of the stored message is checked for it below.
  in.post("bbs/net/MATRIX", "Netmail", "(2:280/9)\nHello netmail\n");

  auto r = run_marlvex(in.dir.path(), {"export"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Three conference messages and the netmail.
  EXPECT_NE(r.out.find("Summary: 0 packets, 0 stored, 0 duplicates, 0 lost, 0 forwarded, "
                       "4 exported, 0 set aside\n"),
            std::string::npos)
      << r.out;

  auto flows = in.flow_files();
  // The count is checked first because flows[...] below would silently add an empty entry for a
  // missing name.
  ASSERT_EQ(flows.size(), 3u) << r.out;
  ASSERT_EQ(flows["out/01180002.flo"].size(), 1u);
  ASSERT_EQ(flows["out/01190005.flo"].size(), 1u);
  ASSERT_EQ(flows["out/01180003.pnt/00000007.flo"].size(), 1u) << "a point has its own flow file";

  // 2:280/2 carries both areas: three messages in one packet, from the main address.
  auto to_two = in.unpack(flows["out/01180002.flo"][0], "unzip");
  ASSERT_EQ(to_two.size(), 1u);
  const ParsedPacket& p = to_two[0];
  EXPECT_EQ(p.header.orig_node, 1);
  EXPECT_EQ(p.header.orig_net, 280);
  EXPECT_EQ(p.header.dest_node, 2);
  EXPECT_EQ(p.header.dest_zone, 2);
  EXPECT_EQ(p.header.packet_type, 2);
  EXPECT_TRUE(p.terminated);
  // Two messages from ECHO.ONE and one from ECHO.TWO, in the order of the areas.
  ASSERT_EQ(p.messages.size(), 3u);
  const Parsed& first = p.messages[0];
  // Posted as 03-07-94, month first, and packed as 07 Mar 94.
  EXPECT_EQ(first.header.date, "07 Mar 94  09:05:11");
  EXPECT_EQ(first.header.subject, "First");
  EXPECT_EQ(first.header.attribute, 0);
  EXPECT_EQ(p.messages[2].header.attribute, 1) << "the private message";
  EXPECT_EQ(first.text.rfind("AREA:ECHO.ONE\r\n\x01MSGID: 2:280/1@", 0), 0u) << first.text;
  EXPECT_NE(first.text.find("\r\nHello from one\r\nSecond line\r\n"), std::string::npos);
  EXPECT_NE(first.text.find(" * Origin: Marlvex test BBS"), std::string::npos);
  // A net is written once and applies to the nodes after it, so this reads 280/1, 280/2, 281/5 and
  // 281/10. Our AKA is listed too; the point 2:280/3.7 does not carry this area and is absent.
  EXPECT_NE(first.text.find("SEEN-BY: 280/1 2 281/5 10\r\n"), std::string::npos) << first.text;
  EXPECT_NE(first.text.find("\x01PATH: 280/1\r\n"), std::string::npos);
  EXPECT_EQ(p.messages[2].text.rfind("AREA:ECHO.TWO\r\n", 0), 0u);

  // 2:281/5 is served from the AKA, by ARJ.
  auto to_five = in.unpack(flows["out/01190005.flo"][0], "arj");
  ASSERT_EQ(to_five.size(), 1u);
  // The sender is 281/10, the address of AKA 1, where the link above saw 280/1. MSGID and origin
  // line below must change with it.
  EXPECT_EQ(to_five[0].header.orig_net, 281);
  EXPECT_EQ(to_five[0].header.orig_node, 10);
  ASSERT_EQ(to_five[0].messages.size(), 2u);
  EXPECT_NE(to_five[0].messages[0].text.find("\x01MSGID: 2:281/10@"), std::string::npos);
  EXPECT_NE(to_five[0].messages[0].text.find(" * Origin: Second network"), std::string::npos);

  auto to_point = in.unpack(flows["out/01180003.pnt/00000007.flo"][0], "unzip");
  ASSERT_EQ(to_point.size(), 1u);
  // The point carries area 2 alone, which holds one message.
  ASSERT_EQ(to_point[0].messages.size(), 1u);

  // The netmail-conference message is a *.MSG in the mailer's folder.
  auto msg = read_bytes(in.dir / "mail/2.msg");
  // The header is decoded from the front of these bytes, so a file that is too short stops the
  // test here.
  ASSERT_GE(msg.size(), 190u);
  std::vector<std::uint8_t> mb(msg.begin(), msg.end());
  auto stored = outbound::decode_stored_header(mb);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->dest_node, 9);
  EXPECT_EQ(stored->dest_net, 280);
  EXPECT_NE(msg.find("Hello netmail"), std::string::npos);

  // Nothing half-written is left behind.
  for (auto& e : std::filesystem::directory_iterator(in.dir / "out"))
    EXPECT_EQ(e.path().extension().string().find("tmp"), std::string::npos) << e.path();

  std::string cnf = read_bytes(in.dir / "MARLVEX.CNF");
  // The pointer names the next message to export: two messages in ECHO.ONE give 3, one in ECHO.TWO
  // gives 2.
  EXPECT_EQ(pointer_of(cnf, "ECHO.ONE"), 3);
  EXPECT_EQ(pointer_of(cnf, "ECHO.TWO"), 2);
  EXPECT_EQ(pointer_of(cnf, "NET_MAIL"), 2);
  std::string sta = read_bytes(in.dir / "MARLVEX.STA");
  EXPECT_NE(sta.find("ECHO.ONE                             0                          2\r\n"),
            std::string::npos)
      << sta;
  std::string log = read_bytes(in.dir / "MARLVEX.LOG");
  EXPECT_NE(log.find("Export (1):"), std::string::npos) << log;
  EXPECT_NE(log.find("Net_mail : 2.msg"), std::string::npos) << log;
  EXPECT_NE(log.find("Normal exit"), std::string::npos);

  auto list = run_marlvex(in.dir.path(), {"LIST", "ALL"});
  EXPECT_NE(list.out.find("ECHO.ONE                       2      In/Out"), std::string::npos)
      << list.out;

  // A second EXPORT finds nothing new and packs nothing.
  for (auto& [name, paths] : flows) std::filesystem::remove(in.dir / name);
  // The old flow files were removed first, so one found after this run would prove that something
  // was sent again.
  r = run_marlvex(in.dir.path(), {"EXPORT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(in.flow_files().empty());
}

// Every file of the outbound folders (PACKET and the zone folders beside
// it), by its path from the installation's folder.
std::vector<std::string> outbound_files(const Installation& in) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::recursive_directory_iterator(in.dir.path())) {
    std::string name = std::filesystem::relative(e.path(), in.dir.path()).string();
    // The pattern leaves out the unpack folders, the bases and the MAIL folder, which lie in the
    // same tree.
    if (e.is_regular_file() && std::regex_match(name, std::regex("out(\\.[0-9a-f]{3})?/.*")))
      names.push_back(name);
  }
  // A folder walk has no fixed order, and callers compare the list as a whole.
  std::sort(names.begin(), names.end());
  return names;
}

// The subjects in the bundles that a flow file lists, in order.
std::vector<std::string> subjects_in(Installation& in, const std::vector<std::string>& bundles) {
  // Works for links that use ZIP, since the bundles are unpacked with unzip.
  std::vector<std::string> subjects;
  for (const std::string& b : bundles)
    for (const ParsedPacket& p : in.unpack(b, "unzip"))
      for (const Parsed& m : p.messages) subjects.push_back(m.header.subject);
  return subjects;
}

// Monday 7 March 1994, 21:05:30 UTC: every run of a test names its packets alike.
const std::string kMonday = "MARLVEX_NOW=763074330";

TEST(Export, ZoneAndPointLinksHaveTheirFlowFilesInTheirOwnFolders) {
  // 2:280/1.7 is a point of our own node 2:280/1, and 1:105/42 lies in another zone; neither may
  // use a plain flow file directly in PACKET.
  Installation in("BINKLEY", "NODE 1:105/42 1\nNODE 2:280/1.7 1\n");
  in.post("bbs/one/MSGS", "First", "Hello\n");
  auto r = run_marlvex(in.dir.path(), {"EXPORT"}, {kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // Zone 1 in the zone's folder beside PACKET, our point in our node's point
  // folder; the bundles stay in PACKET, where the lines name them.
  const std::string out = in.dir / "out/";
  auto flows = in.flow_files();
  // The bundle name is our net and node minus the link's, each as four hex digits: 280 - 105 = 175
  // is 00af, and 1 - 42 = -41 wraps to ffd7. The point's bundle is P and the point number. MO
  // comes from the fixed Monday.
  EXPECT_EQ(flows, (std::map<std::string, std::vector<std::string>>{
                       {"out.001/0069002a.flo", {out + "00afffd7.MO0"}},
                       {"out/01180001.pnt/00000007.flo", {out + "P0000007.MO0"}}}));
  EXPECT_EQ(outbound_files(in),
            (std::vector<std::string>{"out.001/0069002a.flo", "out/00afffd7.MO0",
                                      "out/01180001.pnt/00000007.flo", "out/P0000007.MO0"}))
      << "no busy flag and no packet is left";

  auto to_zone1 = in.unpack(out + "00afffd7.MO0", "unzip");
  ASSERT_EQ(to_zone1.size(), 1u);
  EXPECT_EQ(to_zone1[0].header.dest_zone, 1);
  EXPECT_EQ(to_zone1[0].header.dest_net, 105);
  EXPECT_EQ(to_zone1[0].header.dest_node, 42);
  EXPECT_EQ(to_zone1[0].messages.size(), 1u);
  auto to_point = in.unpack(out + "P0000007.MO0", "unzip");
  ASSERT_EQ(to_point.size(), 1u);
  // The point's packet is addressed to 280/1, the node it belongs to.
  EXPECT_EQ(to_point[0].header.dest_net, 280);
  EXPECT_EQ(to_point[0].header.dest_node, 1);
  EXPECT_EQ(to_point[0].messages.size(), 1u);
}

TEST(Export, ANodeThatTheMailerHoldsGetsItsMessagesOnceItIsFree) {
  Installation in("BINKLEY", "NODE 2:280/2 1\nNODE 1:105/42 1\nNODE 2:280/1.7 1\n");
  // binkd is in a session with 1:105/42: its flag holds binkd's bare PID.
  const std::string flag = in.dir / "out.001/0069002a.bsy";
  std::filesystem::create_directories(in.dir / "out.001");
  write_bytes(flag, "4242\n");
  in.post("bbs/one/MSGS", "First", "One\n");
  in.post("bbs/one/MSGS", "Second", "Two\n");
  auto r = run_marlvex(in.dir.path(), {"EXPORT"}, {kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // A busy node is reported on the console and in the log but does not count as an error, so the
  // exit code above is still 0.
  EXPECT_NE(r.out.find("Busy     : 1:105/42"), std::string::npos) << r.out;
  EXPECT_NE(read_bytes(in.dir / "MARLVEX.LOG").find("\r\n             Busy     : 1:105/42, "),
            std::string::npos);

  // Nothing of the busy node changed; the others have their bundles.
  EXPECT_EQ(read_bytes(flag), "4242\n");
  auto flows = in.flow_files();
  EXPECT_EQ(flows.count("out.001/0069002a.flo"), 0u);
  ASSERT_EQ(flows["out/01180002.flo"].size(), 1u);
  ASSERT_EQ(flows["out/01180001.pnt/00000007.flo"].size(), 1u);
  EXPECT_EQ(subjects_in(in, flows["out/01180002.flo"]),
            (std::vector<std::string>{"First", "Second"}));
  // Its packet waits in PACKET beside its record; the pointer has moved on.
  std::vector<std::string> waiting;
  for (const std::string& f : outbound_files(in))
    if (std::regex_match(f, std::regex("out/[0-9]{6}[0-9a-f]{2}\\.(PKT|FWD)")))
      waiting.push_back(f);
  // One packet means two files, the .PKT and its .FWD record.
  EXPECT_EQ(waiting.size(), 2u) << ::testing::PrintToString(outbound_files(in));
  // The pointer is already past both messages, so the waiting packet and its record are the only
  // way they still reach the busy node.
  EXPECT_EQ(pointer_of(read_bytes(in.dir / "MARLVEX.CNF"), "ECHO.ONE"), 3);

  // Still busy at the next run, in the same second: a second packet waits,
  // under a name of its own.
  in.post("bbs/one/MSGS", "Third", "Three\n");
  // The clock is fixed at the same second as before, so a name built from the time alone would
  // clash with the waiting packet.
  r = run_marlvex(in.dir.path(), {"EXPORT"}, {kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(flag), "4242\n");
  EXPECT_EQ(in.flow_files().count("out.001/0069002a.flo"), 0u);
  waiting.clear();
  for (const std::string& f : outbound_files(in))
    if (std::regex_match(f, std::regex("out/[0-9]{6}[0-9a-f]{2}\\.(PKT|FWD)")))
      waiting.push_back(f);
  // Two pairs now: the first one must have survived the second run.
  EXPECT_EQ(waiting.size(), 4u) << ::testing::PrintToString(outbound_files(in));

  // binkd has let go: the next run hands over both packets, and the others
  // get nothing again.
  std::filesystem::remove(flag);
  // Taken after the flag is gone but before the run, to show below that the flow file of 2:280/2
  // lists the same bundles as before.
  const auto before = in.flow_files();
  r = run_marlvex(in.dir.path(), {"EXPORT"}, {kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  flows = in.flow_files();
  // First and Second come from the first waiting packet and Third from the second; no new message
  // was posted for this run.
  EXPECT_EQ(subjects_in(in, flows["out.001/0069002a.flo"]),
            (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(flows["out/01180002.flo"], before.at("out/01180002.flo"));
  EXPECT_EQ(subjects_in(in, flows["out/01180002.flo"]),
            (std::vector<std::string>{"First", "Second", "Third"}));
  // With both packets handed over, the .PKT and .FWD files must be gone, and so must any busy flag
  // that EXPORT set itself.
  for (const std::string& f : outbound_files(in))
    EXPECT_TRUE(std::regex_match(f, std::regex(".*\\.(flo|MO[0-9])"))) << f << " is left";

  // One more run with nothing waiting: the flow files must list exactly the same bundles, or a
  // delivered packet was taken up again.
  r = run_marlvex(in.dir.path(), {"EXPORT"}, {kMonday});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(in.flow_files(), flows) << "nothing is sent twice";
}

TEST(Export, InterfaceNoneAndFrontDoor) {
  for (std::string interface : {"NONE", "FRONTDOOR"}) {
    // This SYSOP line follows a NODE, so it names the link's sysop and leaves our own "Test Sysop"
    // alone. The file attach below is addressed to that name.
    Installation in(interface, "NODE 2:280/2 1\nSYSOP Link Sysop\n");
    in.post("bbs/one/MSGS", "First", "Hello\n");
    auto r = run_marlvex(in.dir.path(), {"EXPORT"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(in.flow_files().empty()) << interface;
    std::vector<std::string> bundles;
    for (auto& e : std::filesystem::directory_iterator(in.dir / "out"))
      bundles.push_back(e.path().string());
    // The single file in PACKET is the bundle; a leftover packet or record would raise the count.
    ASSERT_EQ(bundles.size(), 1u) << interface;
    auto packets = in.unpack(bundles[0], "unzip");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].messages.size(), 1u);
    // With FRONTDOOR the bundle is announced by a stored message in the MAIL folder. With NONE it
    // is just left in PACKET, and no message may appear.
    bool attach = std::filesystem::exists(in.dir / "mail/2.msg");
    EXPECT_EQ(attach, interface == "FRONTDOOR");
    if (attach) {
      std::string msg = read_bytes(in.dir / "mail/2.msg");
      std::vector<std::uint8_t> mb(msg.begin(), msg.end());
      auto stored = outbound::decode_stored_header(mb);
      ASSERT_TRUE(stored.has_value());
      // The attach carries the full path of the bundle as its subject, which is why a long PACKET
      // folder is refused in a later test.
      EXPECT_EQ(stored->subject, bundles[0]);
      EXPECT_EQ(stored->to, "Link Sysop");
      // The file in the FRONTDOOR folder signals the mailer to scan its messages again.
      EXPECT_TRUE(std::filesystem::exists(in.dir / "fd/FDRESCAN.NOW"));
    }
  }
}

// The export is committed before the archiver runs: its pointers are saved
// and its packet waits beside its record, which the next run hands over.
TEST(Export, FailingOrMissingArchiverIsFatalAndTheNextRunSendsThePacketOnce) {
  for (std::string zip : {"FAILZIP", "no-such-archiver-marlvex"}) {
    ScratchDir bin;
    const std::string program = bin / zip;
    Installation in("BINKLEY", "ZIP " + program + "\nNODE 2:280/2 1\n");
    // Written in both rounds. FAILZIP starts and returns 2; the other program is removed again
    // below, so that round tests a missing archiver under a configured path.
    write_bytes(program, "#!/bin/sh\nexit 2\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    if (zip != "FAILZIP") std::filesystem::remove(program);
    in.post("bbs/one/MSGS", "First", "Hello\n");
    auto r = run_marlvex(in.dir.path(), {"EXPORT"});
    EXPECT_EQ(r.exit_code, 1) << zip;
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(in.flow_files().empty());
    std::set<std::string> extensions;
    for (auto& e : std::filesystem::directory_iterator(in.dir / "out"))
      extensions.insert(e.path().extension().string());
    // No bundle and no flow file, just the packet and its record. The set drops repeats, so this
    // checks the kinds of files and not their number.
    EXPECT_EQ(extensions, (std::set<std::string>{".FWD", ".PKT"})) << zip;

    // The same path now leads to the working PKZIP adapter, so the second run succeeds without a
    // change to the configuration.
    write_bytes(program, "#!/bin/sh\nexec '" + std::string(MARLVEX_SOURCE_DIR) +
                             "/adapters/PKZIP' \"$@\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Nothing was posted since the failed run, so a bundle can only come from the waiting packet.
    r = run_marlvex(in.dir.path(), {"EXPORT"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto flows = in.flow_files();
    ASSERT_EQ(flows["out/01180002.flo"].size(), 1u) << zip;
    auto packets = in.unpack(flows["out/01180002.flo"][0], "unzip");
    ASSERT_EQ(packets.size(), 1u);
    // A message exported anew as well as handed over from the waiting packet would raise this
    // count to 2.
    ASSERT_EQ(packets[0].messages.size(), 1u) << "sent once";
    EXPECT_EQ(packets[0].messages[0].header.subject, "First");
  }
}

TEST(Export, PacketFolderTooLongForFileAttachesIsRefusedAtStart) {
  // This later PACKET line replaces the one from the constructor. The folder name alone is 71
  // characters, before any bundle name is added to the path.
  Installation in("FRONTDOOR", "NODE 2:280/2 1\nPACKET /" + std::string(70, 'p') + "\n");
  auto r = run_marlvex(in.dir.path(), {"EXPORT"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("too long for FrontDoor file attaches"), std::string::npos) << r.err;
  // The refusal must come before the export starts, so the progress line may not appear.
  EXPECT_EQ(r.out.find("Export..."), std::string::npos);
}

TEST(Export, ANodeInAZoneTheOutboundCannotNameIsRefusedAtStart) {
  // A zone folder has three hex digits, as in out.001, so fff or 4095 is the highest zone it can
  // name; 4096 would need a fourth.
  Installation in("BINKLEY", "NODE 4096:1/1 1\n");
  in.post("bbs/one/MSGS", "First", "Hello\n");
  auto r = run_marlvex(in.dir.path(), {"EXPORT"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ERROR: Node 4096:1/1 is in zone 4096, above 4095"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Export..."), std::string::npos);
  // No pointer was saved, so the posted message has not been passed over and is still due for a
  // later export.
  EXPECT_EQ(read_bytes(in.dir / "MARLVEX.CNF"), "");
}

}  // namespace
}  // namespace marlvex
