/*
 * Writes netmail through write_netmail into a scratch mail folder and reads the resulting .msg
 * file back. A table of cases covers how addresses, zone gates, points, AKAs and attributes turn
 * into header words and control lines. Separate tests compare a whole file byte for byte, the
 * console and log output, the rescan files left for the mailer, upper-case names on a DOS drive,
 * and the exit when the folder is missing. MSGID serials are masked before comparing, since they
 * change from run to run.
 */
#include "netmail/write_netmail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "outbound/stored_message.h"
#include "support/run_binary.h"

namespace marlvex::netmail {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;

// The MSGID serial depends on the clock: its eight digits are checked for
// their form and then masked.
std::string mask_serial(const std::string& text) {
  // Exactly eight lower-case hex digits before the line end are masked. A serial of any other form
  // stays as it is and makes the comparison fail.
  static const std::regex serial("(\x01MSGID: [^ ]+ )[0-9a-f]{8}\r\n");
  return std::regex_replace(text, serial, "$1XXXXXXXX\r\n");
}

// The leading line end closes a body whose last line has none, as in the table's test; after an
// empty body it leaves a blank line.
std::string tear_block() {
  return std::string("\r\n--- Marlvex v1.2 ") + frame::version_suffix() + "\r\n\r\n";
}

// A run with main address 9:90/1 whose folders and log all lie in the scratch directory. dir is
// declared first, so it is built before the run that uses it and destroyed after it.
struct Fixture {
  ScratchDir dir;
  frame::Run run;
  outbound::MsgFolder folder;

  Fixture() {
    std::filesystem::create_directories(dir / "mail");
    std::filesystem::create_directories(dir / "fd");
    run.out.console = host::Console(false);
    run.out.log = host::File::open(dir / "MARLVEX.LOG", "a");
    run.cfg.origin = {9, 90, 1, 0};
    run.cfg.domain = "fidonet";
    run.cfg.mail = dir.path() + "/mail\\";
    run.cfg.frontdoor = dir.path() + "/fd\\";
  }

  // Returns the whole file as bytes, header included, in the form the decoding functions take.
  std::vector<std::uint8_t> file(const std::string& name) {
    std::string s = read_bytes(dir / "mail/" + name);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
};

// The sender is fixed at 9:90/1, matching the fixture's origin. A case that sends from another
// address has to change orig_zone and the header's net and node itself.
NetmailOut message(std::uint16_t dest_zone, std::uint16_t dest_net, std::uint16_t dest_node,
                   std::uint16_t dest_point) {
  NetmailOut m;
  m.header.orig_net = 90;
  m.header.orig_node = 1;
  m.header.dest_net = dest_net;
  m.header.dest_node = dest_node;
  m.header.date = "07 Mar 94  09:05:11";
  m.dest_zone = dest_zone;
  m.dest_point = dest_point;
  m.orig_zone = 9;
  m.from = "John Doe";
  m.to = "Jane Roe";
  m.subject = "Hello";
  return m;
}

// A message with the run settings it is sent under, followed by what the file must hold. kludges
// is the full block of control lines before the body, in order, with the serial masked.
struct NetmailCase {
  const char* name;
  NetmailOut msg;
  std::uint16_t main_point;
  std::optional<config::AkaEntry> aka;  // AKA index 0 when given
  // Expected header and text.
  std::uint16_t zone, net, node, attribute;
  const char* kludges;
};

// Changes the message of a finished case, so that the table can stay in positional form and name
// just the fields that differ.
NetmailCase with(NetmailCase c, void (*change)(NetmailOut&)) {
  change(c.msg);
  return c;
}

config::AkaEntry aka(config::FtnAddress a, const char* domain) {
  config::AkaEntry e;
  e.address = a;
  e.domain = domain;
  e.number = 1;
  return e;
}

// An INTL line is expected when the two zones differ, naming the destination first; zone 0 counts
// as the origin zone 9 and gets none. TOPT carries a destination point and FMPT a sending one.
// These lines come before MSGID, and FLAGS comes after it. With a zone gate, the header's net is
// the sending zone and its node the destination zone: from zone 9 to 7 that is 9/7, while INTL
// keeps the real address 7:70/42.
std::vector<NetmailCase> netmail_cases() {
  return {
      {"ZoneZeroIsTheOriginZone",
       message(0, 90, 5, 0),
       0,
       {},
       9,
       90,
       5,
       0x0181,
       "\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n"},
      {"InterZoneNamesBothEnds",
       message(7, 70, 42, 0),
       0,
       {},
       7,
       70,
       42,
       0x0181,
       "\x01INTL 7:70/42 9:90/1\r\n\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n"},
      with({"ZoneGateOfTheOriginZone",
            message(7, 70, 42, 0),
            0,
            {},
            9,
            9,
            7,
            0x0181,
            "\x01INTL 7:70/42 9:90/1\r\n\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n"},
           [](NetmailOut& m) { m.route_via_zone_gate = true; }),
      with({"ZoneGateWithinOneZoneIsNotUsed",
            message(9, 90, 5, 0),
            0,
            {},
            9,
            90,
            5,
            0x0181,
            "\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n"},
           [](NetmailOut& m) { m.route_via_zone_gate = true; }),
      with({"ZoneGateIntoTheMainZone", message(9, 90, 5, 0), 0, aka({7, 77, 1, 0}, "othernet"), 9,
            7, 9, 0x0181, "\x01INTL 9:90/5 7:77/1\r\n\x01MSGID: 7:77/1@othernet XXXXXXXX\r\n"},
           [](NetmailOut& m) {
             // Sent from the AKA 7:77/1 to 9:90/5, so the header goes to net 7, node 9. The
             // header's origin is set here to match the AKA, and sending_aka is the index that
             // brings its domain into the MSGID.
             m.route_via_zone_gate = true;
             m.orig_zone = 7;
             m.header.orig_net = 77;
             m.header.orig_node = 1;
             m.sending_aka = 0;
           }),
      {"DestinationPointInTopt",
       message(9, 90, 5, 7),
       0,
       {},
       9,
       90,
       5,
       0x0181,
       "\x01TOPT 7\r\n\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n"},
      {"InterZoneToAPoint",
       message(7, 70, 42, 3),
       0,
       {},
       7,
       70,
       42,
       0x0181,
       "\x01INTL 7:70/42 9:90/1\r\n\x01TOPT 3\r\n\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n"},
      {"SentFromAPoint",
       message(9, 90, 5, 0),
       3,
       {},
       9,
       90,
       5,
       0x0181,
       "\x01"
       "FMPT 3\r\n\x01MSGID: 9:90/1.3@fidonet XXXXXXXX\r\n"},
      with({"SentFromAnAkaPoint", message(9, 90, 5, 0), 3, aka({9, 90, 1, 4}, "pointnet"), 9, 90, 5,
            0x0181,
            "\x01"
            "FMPT 4\r\n\x01MSGID: 9:90/1.4@pointnet XXXXXXXX\r\n"},
           [](NetmailOut& m) { m.sending_aka = 0; }),
      with({"ImmediateIsAFlagNotAnAttribute",
            message(9, 90, 5, 0),
            0,
            {},
            9,
            90,
            5,
            0x0181,
            "\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n\x01"
            "FLAGS IMM\r\n"},
           [](NetmailOut& m) { m.attribute_high = 0x05; }),
      with({"CrashAndHold",
            message(9, 90, 5, 0),
            0,
            {},
            9,
            90,
            5,
            0x0383,
            "\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n"},
           [](NetmailOut& m) {
             // Here the high byte 03 reaches the header whole, giving 0383. In the case above, the
             // high byte 05 arrives as 01: the bit 04 is left out of the attribute and appears as
             // FLAGS IMM instead.
             m.attribute_low = 0x83;
             m.attribute_high = 0x03;
           }),
  };
}

void PrintTo(const NetmailCase& c, std::ostream* os) { *os << c.name; }

class WriteNetmail : public ::testing::TestWithParam<NetmailCase> {};

TEST_P(WriteNetmail, HeaderAndControlLines) {
  const NetmailCase& c = GetParam();
  Fixture f;
  // The main point is set even when an AKA sends. In SentFromAnAkaPoint it is 3 and the AKA's is
  // 4, and the expected FMPT 4 shows that the AKA's point wins.
  f.run.cfg.origin.point = c.main_point;
  if (c.aka) f.run.cfg.akas.push_back(*c.aka);
  const std::string body = "Line one\r\nLine two";
  NetmailOut msg = c.msg;
  // The span only refers to the characters in body, so body has to outlive the call to
  // write_netmail.
  msg.text = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());

  ::testing::internal::CaptureStdout();
  int result = write_netmail(f.run, f.folder, msg);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0);

  // The mail folder starts empty, and the first number given out is 2.
  auto bytes = f.file("2.msg");
  auto h = outbound::decode_stored_header(bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->from, "John Doe");
  EXPECT_EQ(h->to, "Jane Roe");
  EXPECT_EQ(h->subject, "Hello");
  EXPECT_EQ(h->date, "07 Mar 94  09:05:11");
  EXPECT_EQ(h->dest_zone, c.zone);
  EXPECT_EQ(h->dest_net, c.net);
  EXPECT_EQ(h->dest_node, c.node);
  EXPECT_EQ(h->orig_zone, msg.orig_zone);
  EXPECT_EQ(h->orig_net, msg.header.orig_net);
  EXPECT_EQ(h->orig_node, msg.header.orig_node);
  EXPECT_EQ(h->dest_point, 0) << "points travel in TOPT and FMPT only";
  EXPECT_EQ(h->orig_point, 0);
  EXPECT_EQ(h->cost, 1);
  EXPECT_EQ(h->attribute, c.attribute);
  ASSERT_EQ(bytes.back(), 0) << "the text ends with one NUL";
  EXPECT_EQ(mask_serial(outbound::stored_message_text(bytes)), c.kludges + body + tear_block());
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteNetmail, ::testing::ValuesIn(netmail_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteNetmailFile, EmptyBodyExactFileAndHandOver) {
  Fixture f;
  // Nine files present make the next number 10, which also shows that the names are compared as
  // numbers: as text, 10 would sort before 9.
  for (int i = 1; i <= 9; ++i)
    marlvex::testing::write_bytes(f.dir / "mail/" + std::to_string(i) + ".MSG", "x");
  NetmailOut msg = message(9, 90, 5, 0);

  ::testing::internal::CaptureStdout();
  ASSERT_EQ(write_netmail(f.run, f.folder, msg), 0);
  // The console shows the address after a space, without a point when the point is 0.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " 9:90/5");

  auto bytes = f.file("10.msg");
  ASSERT_GE(bytes.size(), outbound::kStoredHeaderSize);
  outbound::StoredMessage h;
  h.from = "John Doe";
  h.to = "Jane Roe";
  h.subject = "Hello";
  h.date = "07 Mar 94  09:05:11";
  h.dest_node = 5;
  h.orig_node = 1;
  h.cost = 1;
  h.orig_net = 90;
  h.dest_net = 90;
  h.dest_zone = 9;
  h.orig_zone = 9;
  h.attribute = 0x0181;
  auto head = outbound::encode_stored_header(h);
  std::string expect(head.begin(), head.end());
  // With no body, the tear line block follows the MSGID line directly.
  expect += "\x01MSGID: 9:90/1@fidonet XXXXXXXX\r\n" + tear_block();
  expect.push_back('\0');
  EXPECT_EQ(mask_serial(std::string(bytes.begin(), bytes.end())), expect);

  // The mailer is told to rescan; nothing but the message is left in its folder.
  EXPECT_TRUE(std::filesystem::exists(f.dir / "fd/FDRESCAN.NOW"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "fd/FMRESCAN.NOW"));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.dir / "mail")) {
    (void)e;
    ++files;
  }
  // The nine files from the start and the new message. A temporary file left behind, or a rescan
  // file written to the wrong folder, would raise the count.
  EXPECT_EQ(files, 10);
  // The log is closed before it is read, so that text still buffered reaches the file.
  f.run.out.log.close();
  EXPECT_EQ(read_bytes(f.dir / "MARLVEX.LOG"), "\r\n             Net_mail : 10.msg");
}

TEST(WriteNetmailFile, ConsoleShowsThePoint) {
  Fixture f;
  ::testing::internal::CaptureStdout();
  write_netmail(f.run, f.folder, message(7, 70, 42, 3));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " 7:70/42.3");
}

// A DOS mailer reads a folder on a DOS drive: its names stay in upper case.
TEST(WriteNetmailFile, AFolderOnADosDriveGetsUpperCaseNames) {
  Fixture f;
  ::setenv("MARLVEX_DRIVE_M", f.dir.path().c_str(), 1);
  // The setting says MAIL but the directory on disk is mail, so the lookup on a mapped drive must
  // not depend on case.
  f.run.cfg.mail = "M:\\MAIL\\";
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(write_netmail(f.run, f.folder, message(9, 90, 5, 0)), 0);
  ::testing::internal::GetCapturedStdout();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(f.dir / "mail"))
    names.push_back(e.path().filename().string());
  // Comparing the whole listing shows both that the name is in upper case and that no other file
  // is left.
  EXPECT_EQ(names, std::vector<std::string>{"2.MSG"});
  f.run.out.log.close();
  EXPECT_EQ(read_bytes(f.dir / "MARLVEX.LOG"), "\r\n             Net_mail : 2.MSG");
}

TEST(WriteNetmailFileDeathTest, AFolderThatCannotBeWrittenIsFatal) {
  Fixture f;
  f.run.cfg.mail = f.dir.path() + "/missing\\";
  NetmailOut msg = message(9, 90, 5, 0);
  // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not end the test
  // program. The dot between missing and 2 in the pattern matches whichever separator the path is
  // printed with.
  EXPECT_EXIT(write_netmail(f.run, f.folder, msg), ::testing::ExitedWithCode(1),
              "Cannot open .*missing.2\\.msg");
}

}  // namespace
}  // namespace marlvex::netmail
