// What Marlvex relies on in crashmail and crashwrite, checked with the peers
// alone: what crashwrite writes, which files TOSS picks up, where it stores
// messages and how, its sender checks and duplicates, and which *.MSG
// files SCAN sends and how it addresses them.
#include "interop/crashmail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run_binary.h"

namespace marlvex::interop {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

bool has_line(const std::string& text, const std::string& line) {
  auto lines = text_lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool has_line_starting(const std::string& text, const std::string& start) {
  for (const auto& l : text_lines(text))
    if (l.compare(0, start.size(), start) == 0) return true;
  return false;
}

// The link 2:280/2 with its tosser; our system 2:280/1 is a configured node
// without packet password, as Marlvex sends none.
class LinkCrashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers_installed({"crashmail", "crashwrite", "zip", "unzip"}));
    link_.node("2:280/1", "ZIP", "");
    link_.area("MARLVEX.ONE", {"2:280/1"});
  }

  // An echomail message from our system to the link in MARLVEX.ONE.
  static CrashwriteMessage echo(const std::string& subject) {
    CrashwriteMessage m;
    m.from_name = "Ann Sender";
    m.from_address = "2:280/1";
    m.to_address = "2:280/2";
    m.subject = subject;
    m.area = "MARLVEX.ONE";
    m.origin = "Our BBS";
    m.text = "Hello there\nsecond line\n";
    return m;
  }

  ScratchDir dir_;
  Crashmail link_{dir_ / "link", "2:280/2"};
};

TEST_F(LinkCrashmail, TossStoresEchomailAsMsgFilesWithSeenByAndPathAtTheEnd) {
  const std::string packet = crashwrite(link_.inbound(), echo("First"));
  ASSERT_FALSE(packet.empty());
  auto p = decode_packet(read_bytes(packet));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->capability, 0x0001) << "a type 2+ packet";
  EXPECT_EQ(p->capability_copy, 0x0100);
  ASSERT_EQ(p->messages.size(), 1u);
  const std::string& written = p->messages[0].text;
  EXPECT_EQ(area_tag(written), "MARLVEX.ONE");
  EXPECT_EQ(kludge(written, "MSGID").value_or("").rfind("2:280/1.0 ", 0), 0u) << written;
  EXPECT_TRUE(has_line_starting(written, "--- CrashWrite")) << written;
  EXPECT_TRUE(has_line(written, " * Origin: Our BBS (2:280/1.0)")) << written;
  EXPECT_FALSE(has_line_starting(written, "SEEN-BY:")) << "crashwrite writes no SEEN-BY";
  EXPECT_FALSE(kludge(written, "PATH")) << "crashwrite writes no PATH";

  ProgramResult r = link_.toss();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto stored = link_.messages("MARLVEX.ONE");
  ASSERT_EQ(stored.size(), 1u) << r.output;
  const StoredMsg& m = stored[0];
  EXPECT_EQ(m.file, "2.msg") << "1.msg is left for a high-water mark";
  EXPECT_EQ(m.from, "Ann Sender");
  EXPECT_EQ(m.to, "All");
  EXPECT_EQ(m.subject, "First");
  EXPECT_TRUE(m.attribute & kAttrSent) << "tossed mail is never sent again by SCAN";
  EXPECT_FALSE(area_tag(m.text)) << "the AREA line is not stored";
  auto lines = text_lines(m.text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\x01MSGID: " + *kludge(written, "MSGID"));
  EXPECT_EQ(lines[lines.size() - 2], "SEEN-BY: 280/1 2");
  EXPECT_EQ(lines.back(), "\x01PATH: 280/2");
  EXPECT_EQ(file_names(link_.inbound()), std::vector<std::string>{});
}

// TOSS takes packets named with 8 characters and ".pkt", and bundles named
// with 8 hexadecimal digits, a day code and one more character, in either
// letter case; other files stay in the inbound untouched.
TEST_F(LinkCrashmail, TossPicksPacketsAndBundlesByTheirNames) {
  const std::string staging = dir_ / "staging";
  const std::string packet = crashwrite(staging, echo("Named"));
  ASSERT_FALSE(packet.empty());
  ProgramResult zip = run_to_end(find_program("zip"), {"-j", "-q", "bundle.zip", packet}, staging);
  ASSERT_EQ(zip.exit_code, 0) << zip.output;
  const std::string bundle = staging + "/bundle.zip";

  struct Case {
    const char* name;
    bool is_bundle;
    bool tossed;
  } cases[] = {
      {"abcdefgh.pkt", false, true}, {"ABCDEFGH.PKT", false, true}, {"short.pkt", false, false},
      {"0000ffff.mo0", true, true},  {"6b29cb27.su0", true, true},  {"0000FFFF.TU1", true, true},
      {"0000fffe.fra", true, true},  {"P0000003.we0", true, false}, {"abcdefgh.th0", true, false},
      {"0000ffff.zip", true, false}, {"0000ffff.xx0", true, false}, {"0000ffff.sa", true, false},
  };
  std::vector<std::string> left;
  int tossed = 0;
  for (const auto& c : cases) {
    fs::copy_file(c.is_bundle ? bundle : packet, link_.inbound() + "/" + c.name);
    if (c.tossed)
      ++tossed;
    else
      left.emplace_back(c.name);
  }
  std::sort(left.begin(), left.end());
  ProgramResult r = link_.toss();
  EXPECT_EQ(file_names(link_.inbound()), left) << r.output;
  // Every copy carries the same MSGID: the first is stored, the others are
  // duplicates and go to BAD.
  EXPECT_EQ(link_.messages("MARLVEX.ONE").size(), 1u) << r.output;
  EXPECT_EQ(link_.bad().size(), static_cast<std::size_t>(tossed - 1)) << r.output;
}

TEST_F(LinkCrashmail, WrongPasswordsAndStrangersAreTurnedAway) {
  struct Case {
    const char* name;
    const char* packet_password;
    const char* from;
    bool renamed_bad;  // the packet is set aside as .bad, nothing tossed
    bool in_bad_area;  // the message is stored in the BAD area
  } cases[] = {
      {"wrong-password", "WRONG", "2:280/1", true, false},
      {"right-password", "SECRET", "2:280/1", false, false},
      {"unknown-node", "", "2:999/9", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Crashmail cm(dir_ / c.name, "2:280/2");
    cm.node("2:280/1", "ZIP", "SECRET");
    cm.area("MARLVEX.ONE", {"2:280/1"});
    CrashwriteMessage m = echo(c.name);
    m.from_address = c.from;
    m.password = c.packet_password;
    const std::string packet = crashwrite(cm.inbound(), m);
    ASSERT_FALSE(packet.empty());
    const std::string name = fs::path(packet).filename().string();

    ProgramResult r = cm.toss();
    EXPECT_EQ(r.exit_code, 0) << "crashmail's exit code is always 0\n" << r.output;
    if (c.renamed_bad) {
      EXPECT_EQ(file_names(cm.inbound()), std::vector<std::string>{name + ".bad"}) << r.output;
      EXPECT_NE(r.output.find("Wrong password"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(file_names(cm.inbound()), std::vector<std::string>{}) << r.output;
    }
    const bool stored = !c.renamed_bad && !c.in_bad_area;
    EXPECT_EQ(cm.messages("MARLVEX.ONE").size(), stored ? 1u : 0u) << r.output;
    EXPECT_EQ(cm.bad().size(), c.in_bad_area ? 1u : 0u) << r.output;
  }
}

// crashwrite makes its MSGID (and the packet's name) from the clock's
// second; two packets written in one second carry the same MSGID and the
// second one is dropped as a duplicate.
TEST_F(LinkCrashmail, CrashwriteInOneSecondWritesOneMsgidTwice) {
  const std::string program = find_program("crashwrite");
  ASSERT_FALSE(program.empty());
  std::optional<Packet> first, second;
  // Two runs usually share a second; a run that ends in the next one is
  // tried again.
  for (int attempt = 0; attempt < 5 && !first; ++attempt) {
    std::vector<std::string> names;
    std::vector<std::optional<Packet>> packets;
    for (const char* d : {"a", "b"}) {
      const std::string out = dir_ / ("try" + std::to_string(attempt) + d);
      fs::create_directories(out);
      write_bytes(out + "/text", "same text\n");
      run_to_end(program,
                 {"DIR", out, "FROMADDR", "2:280/1", "TOADDR", "2:280/2", "AREA", "MARLVEX.ONE",
                  "SUBJECT", "twice", "TEXT", out + "/text"},
                 out);
      auto files = file_names(out);
      files.erase(std::remove(files.begin(), files.end(), "text"), files.end());
      ASSERT_EQ(files.size(), 1u);
      names.push_back(files[0]);
      packets.push_back(decode_packet(read_bytes(out + "/" + files[0])));
    }
    if (names[0] != names[1]) continue;
    first = packets[0];
    second = packets[1];
    fs::copy_file(dir_ / ("try" + std::to_string(attempt) + "a/" + names[0]),
                  link_.inbound() + "/aaaaaaaa.pkt");
    fs::copy_file(dir_ / ("try" + std::to_string(attempt) + "b/" + names[1]),
                  link_.inbound() + "/bbbbbbbb.pkt");
  }
  ASSERT_TRUE(first && second) << "no two crashwrite runs within one second";
  ASSERT_EQ(first->messages.size(), 1u);
  ASSERT_EQ(second->messages.size(), 1u);
  EXPECT_EQ(kludge(first->messages[0].text, "MSGID"), kludge(second->messages[0].text, "MSGID"));

  ProgramResult r = link_.toss();
  EXPECT_EQ(link_.messages("MARLVEX.ONE").size(), 1u) << r.output;
  EXPECT_EQ(link_.bad().size(), 1u) << r.output;
  EXPECT_NE(r.output.find("Duplicate message in MARLVEX.ONE"), std::string::npos) << r.output;
}

// A netmail as a mailer's netmail folder holds it.
StoredMsg netmail(const std::string& subject, std::uint16_t attribute, const std::string& kludges) {
  StoredMsg m;
  m.from = "Link Sysop";
  m.to = "Our Sysop";
  m.subject = subject;
  m.date = "05 Jan 26  12:00:00";
  m.orig_net = 280;
  m.orig_node = 2;
  m.dest_net = 280;
  m.dest_node = 1;
  m.attribute = attribute;
  m.text = kludges + "Text of " + subject + "\r";
  return m;
}

// SCAN sends the netmail of its netmail area that is Local and not yet
// Sent, from files named N.msg in lower case only and never from 1.msg,
// marks it Sent and keeps the file (KillSent is honoured only with
// ALLOWKILLSENT).
TEST_F(LinkCrashmail, ScanSendsLocalUnsentNetmailFromLowerCaseMsgFiles) {
  const std::string intl = "\x01INTL 2:280/1 2:280/2\r";
  struct Case {
    const char* file;
    std::uint16_t attribute;
    bool sent;
  } cases[] = {
      {"1.msg", kAttrLocal | kAttrPrivate, false},
      {"2.msg", kAttrLocal | kAttrPrivate, true},
      {"3.msg", kAttrLocal | kAttrSent, false},
      {"4.msg", kAttrPrivate, false},
      {"5.MSG", kAttrLocal | kAttrPrivate, false},
      {"6.msg", kAttrLocal | kAttrPrivate | kAttrKillSent, true},
  };
  link_.route("*:*/*.*", "2:280/1");
  for (const auto& c : cases)
    write_bytes(link_.netmail_dir() + "/" + c.file,
                encode_stored_msg(netmail(c.file, c.attribute, intl)));

  ProgramResult r = link_.scan();
  auto p = decode_packet(read_bytes(link_.outbound() + "/01180001.out"));
  ASSERT_TRUE(p) << r.output
                 << "\noutbound: " << ::testing::PrintToString(file_names(link_.outbound()));
  std::vector<std::string> subjects;
  for (const auto& m : p->messages) subjects.push_back(m.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"2.msg", "6.msg"})) << r.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto after = decode_stored_msg(read_bytes(link_.netmail_dir() + "/" + c.file));
    ASSERT_TRUE(after) << "the file stays";
    if (c.sent) {
      EXPECT_TRUE(after->attribute & kAttrSent);
    }
  }
  EXPECT_NE(r.output.find("Can't open file '" + link_.netmail_dir() + "/5.msg'"), std::string::npos)
      << "an upper-case name is listed but opened in lower case\n"
      << r.output;

  // With ALLOWKILLSENT the KillSent message goes once it is sent.
  Crashmail killing(dir_ / "killing", "2:280/2");
  killing.option("ALLOWKILLSENT");
  killing.route("*:*/*.*", "2:280/1");
  write_bytes(killing.netmail_dir() + "/2.msg",
              encode_stored_msg(netmail("kill", kAttrLocal | kAttrKillSent, intl)));
  write_bytes(killing.netmail_dir() + "/3.msg",
              encode_stored_msg(netmail("keep", kAttrLocal, intl)));
  r = killing.scan();
  EXPECT_EQ(file_names(killing.netmail_dir()), std::vector<std::string>{"3.msg"}) << r.output;
}

// SCAN takes zones and points from the INTL, FMPT and TOPT lines and never
// from the header's zone and point fields; crash mail goes straight to its
// destination, the rest by the routes.
TEST_F(LinkCrashmail, ScanAddressesNetmailByItsControlLines) {
  link_.route("*:*/*.*", "2:280/1");
  StoredMsg header_only = netmail("header", kAttrLocal, "");
  header_only.dest_zone = 1;
  header_only.dest_point = 7;
  write_bytes(link_.netmail_dir() + "/2.msg", encode_stored_msg(header_only));
  write_bytes(link_.netmail_dir() + "/3.msg",
              encode_stored_msg(netmail("point", kAttrLocal,
                                        "\x01INTL 2:280/1 2:280/2\r\x01TOPT 7\r\x01"
                                        "FMPT 3\r")));
  write_bytes(
      link_.netmail_dir() + "/4.msg",
      encode_stored_msg(netmail("zone", kAttrLocal | kAttrCrash, "\x01INTL 1:105/42 2:280/2\r")));

  ProgramResult r = link_.scan();
  auto routed = decode_packet(read_bytes(link_.outbound() + "/01180001.out"));
  ASSERT_TRUE(routed) << r.output;
  ASSERT_EQ(routed->messages.size(), 2u) << r.output;
  EXPECT_EQ(routed->dest_net, 280);
  EXPECT_EQ(routed->dest_node, 1);
  EXPECT_EQ(routed->messages[0].subject, "header");
  EXPECT_FALSE(kludge(routed->messages[0].text, "TOPT")) << "the header's point is not read";
  EXPECT_EQ(routed->messages[1].subject, "point");
  EXPECT_EQ(kludge(routed->messages[1].text, "TOPT"), "7");
  EXPECT_EQ(kludge(routed->messages[1].text, "FMPT"), "3");
  EXPECT_EQ(kludge(routed->messages[1].text, "INTL"), "2:280/1 2:280/2");

  auto direct = decode_packet(read_bytes(link_.outbound() + ".001/0069002a.cut"));
  ASSERT_TRUE(direct) << r.output;
  ASSERT_EQ(direct->messages.size(), 1u);
  EXPECT_EQ(direct->dest_net, 105);
  EXPECT_EQ(direct->dest_node, 42);
  EXPECT_EQ(direct->messages[0].subject, "zone");
  EXPECT_EQ(kludge(direct->messages[0].text, "INTL"), "1:105/42 2:280/2");
}

}  // namespace
}  // namespace marlvex::interop
