// Tossing packets into the bases: routing, duplicates, damaged and rejected
// packets, the special bases' first lines and counts, and the console line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "host/lock.h"
#include "import/dupe_key.h"
#include "import/install.h"
#include "import/tosser.h"
#include "journal/intent.h"
#include "msgbase/append.h"
#include "msgbase/base_writer.h"
#include "msgbase/msg_base.h"

namespace marlvex::import {
namespace {

using testing::echomail;
using testing::Install;
using testing::packet_header;
using testing::packet_of;
using testing::read_bytes;
using testing::stored_text;
using testing::TestMessage;
using testing::write_bytes;

// The byte that ends a line in a stored text, where the packet had a CR.
constexpr char E3 = '\xE3';

// The other fields keep their defaults: from 280/4 to 280/5, "Joe Sender" to "All", subject
// "Test". A text without an AREA line makes it netmail.
TestMessage message(const std::string& text) {
  TestMessage m;
  m.text = text;
  return m;
}

// Whether another process can take the base lock of the MSGS file now.
bool lockable_elsewhere(const std::string& path) {
  // The child opens the file itself, so it asks for the lock as a stranger would. Its exit code
  // carries the answer, and a lock it did get is gone when it ends. _exit keeps it from flushing
  // or cleaning up what it inherited from the test.
  pid_t child = fork();
  if (child == 0) {
    host::File f = host::File::open(path, "r+b");
    _exit(host::try_lock_region(f.fd(), host::kBaseLockOffset, host::kBaseLockLength) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that was killed counts as not having got the lock.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The high number in the header of the MSGS file, as the disk has it.
std::int32_t high_on_disk(const std::string& path) {
  const std::string head = read_bytes(path).substr(0, msgbase::kBaseNumbersSize);
  // A file too short for the numbers gives -1, which can't be mistaken for the 0 of an empty base.
  if (head.size() < msgbase::kBaseNumbersSize) return -1;
  std::array<std::uint8_t, msgbase::kBaseNumbersSize> b{};
  std::copy(head.begin(), head.end(), b.begin());
  return msgbase::decode_msg_base_header(b).high;
}

// The start of a conference's console line: the tag filled up to 20 characters, a colon and eight
// blanks, 29 characters in all for the tags used here. The count follows it.
std::string area_line(const std::string& tag) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%-20s:        ", tag.c_str());
  return buf;
}

// Eight messages in one packet: three are stored in ECHO1, one goes to lost mail for its unknown
// tag, two are netmail, and two leave nothing in a base, namely the one for TRANSIT, which has no
// base, and the one that has been here before.
TEST(Toss, RoutesEachMessageByItsArea) {
  Install in;
  // The net carries over in a PATH, so "280/4 5" holds 280/5, our main address: the message is a
  // loop and is dropped.
  TestMessage looped = message(echomail("ECHO1", "Looped\rSEEN-BY: 280/5\r\x01PATH: 280/4 5\r"));
  // The AKA 281/7 in the PATH does not make a loop, as the check looks for the main address alone.
  // This message must be stored.
  TestMessage via_aka = message(echomail("ECHO1", "Via AKA\rSEEN-BY: 281/7\r\x01PATH: 281/7\r"));
  TestMessage private_clock = message(echomail("ECHO1", "Private\r"));
  // Bit 0 of the attribute word marks a private message, which shows as the status '*' in the
  // base.
  private_clock.attribute = 1;
  private_clock.date = "07 Mar 94   9:05:07";
  TestMessage to_sysop = message("Hi sysop\r");
  to_sysop.to = "Sysop";
  // The sender's address is put together from three places: the zone 3 from INTL, 280/4 from the
  // message's own header and the point 7 from FMPT, which gives 3:280/4.7. The literal is split
  // before FMPT because the F would otherwise be read as one more hex digit of \x01.
  TestMessage with_kludges = message(
      "\x01INTL 2:280/5 3:633/2\r\x01"
      "FMPT 7\r\x01MSGID: 3:633/2.7 1\rHello\r");
  std::string packet = packet_of({
      message(echomail("ECHO1",
                       "\x01MSGID: 2:280/4 00000001\rHello world\rSEEN-BY: 280/4 5\r"
                       "\x01PATH: 280/4\r")),
      message(echomail("TRANSIT", "Passing through\r")),
      message(echomail("NOWHERE", "Lost text\r")),
      to_sysop,
      with_kludges,
      looped,
      via_aka,
      private_clock,
  });
  auto o = in.import(packet);
  EXPECT_EQ(o.err, "");

  auto echo = in.base("echo1/MSGS");
  ASSERT_EQ(echo.size(), 3u);
  // The MSGID, SEEN-BY and PATH lines are gone from an echomail text, and what is left of it has
  // its CR turned into the line end of the base.
  EXPECT_EQ(echo[0].text, stored_text("Hello world" + std::string(1, E3)));
  EXPECT_EQ(echo[1].text, stored_text("Via AKA" + std::string(1, E3)));
  EXPECT_EQ(echo[2].text, stored_text("Private" + std::string(1, E3)));
  const msgbase::MsgHeader& h = echo[0].header;
  EXPECT_EQ(h.status, ' ');
  EXPECT_EQ(h.number, 1);
  // The count takes in the header's own block: one for the header and one for the 12 bytes of
  // text.
  EXPECT_EQ(h.block_count, 2);
  EXPECT_EQ(h.date, "03-07-94");
  EXPECT_EQ(h.time, "09:05");
  // Names are stored in capitals and filled with blanks to 25 characters. The subject keeps its
  // letters.
  EXPECT_EQ(h.to, "ALL" + std::string(22, ' '));
  EXPECT_EQ(h.from, "JOE SENDER" + std::string(15, ' '));
  EXPECT_EQ(h.subject, "Test" + std::string(21, ' '));
  EXPECT_EQ(h.active_flag, 0xE1);
  EXPECT_EQ(h.echo_flag, 'E');
  EXPECT_EQ(echo[2].header.status, '*');
  EXPECT_EQ(echo[2].header.time, "09:05") << "the clock form's blank hour gets its zero";
  EXPECT_EQ(echo[2].header.number, 3);

  EXPECT_EQ(in.texts("lost/LOST"), std::vector<std::string>{stored_text(
                                       "AREA: NOWHERE" + std::string(1, E3) + "Lost text" + E3)});
  auto net = in.base("netmail/MATRIX");
  ASSERT_EQ(net.size(), 2u);
  // Netmail keeps its kludges as plain lines, without the 0x01 before them, behind a first line
  // that names the sender.
  EXPECT_EQ(net[0].text, stored_text("FROM: (2:280/4.0)" + std::string(1, E3) + "Hi sysop" + E3));
  EXPECT_EQ(net[1].text,
            stored_text("FROM: (3:280/4.7)" + std::string(1, E3) + "INTL 2:280/5 3:633/2" + E3 +
                        "FMPT 7" + E3 + "MSGID: 3:633/2.7 1" + E3 + "Hello" + E3));
  EXPECT_EQ(net[0].header.status, '*') << "special messages are private";
  EXPECT_EQ(net[0].header.to, "SYSOP" + std::string(20, ' '));

  config::Config& cfg = in.run.cfg;
  EXPECT_EQ(cfg.areas[0].imported_this_run, 3);
  // The export pointer goes one past the last imported number, so that the export does not send
  // these messages out again: numbers 1 to 3 give 4.
  EXPECT_EQ(cfg.areas[0].export_pointer, 4);
  EXPECT_EQ(cfg.net_mail_area().imported_this_run, 2);
  EXPECT_EQ(cfg.net_mail_area().export_pointer, 3);
  EXPECT_EQ(cfg.lost_mail_area().imported_this_run, 1);
  EXPECT_EQ(cfg.lost_mail_area().export_pointer, 2);

  // The counts are running totals. ECHO1 shows 1 when the lost message interrupts it and 3, not 2,
  // on its second line. The netmail total is printed when its base is closed at the end.
  EXPECT_EQ(o.out, "Import...\n" + area_line("ECHO1") + "    1 \n" +
                       "\nLostMail/Duplicates :      1\n" + area_line("ECHO1") + "    3 \n" + "\n" +
                       "\nNetMail - MATRIX    :      2\n");
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
  EXPECT_NE(in.log().find("\r\n             Packet   : 0001.PKT"), std::string::npos);
  EXPECT_EQ(in.work_files(), std::vector<std::string>{}) << "the packet is deleted";
}

TEST(Toss, NoPacketsToImport) {
  Install in;
  // The type is spelled out because a bare {} would fit both overloads of import.
  auto o = in.import(std::vector<std::pair<std::string, std::string>>{});
  EXPECT_EQ(o.out, "Import...\nNo packets to import!\n");
}

// Builds the key a message should get: the fields as the packet has them, before names are put in
// capitals, then the MSGID line without its 0x01, or nothing if there is none, then the first ten
// bytes of the text. Adding them as one string gives the same sum as adding them one by one.
std::uint32_t key_of(const TestMessage& m, const std::string& m_kludge,
                     const std::string& first10) {
  DupeKey k;
  k.add(m.date + m.to + m.from + m.subject + m_kludge + first10);
  return k.value();
}

TEST(Toss, DuplicatesGoToTheLostMailBase) {
  Install in;
  TestMessage a =
      message(echomail("DUPES", "\x01MSGID: 2:280/4 0000000a\rSame first ten bytes X\r"));
  TestMessage b =
      message(echomail("DUPES", "\x01MSGID: 2:280/4 0000000b\rSame first ten bytes X\r"));
  // Without a MSGID the fields and the first ten bytes decide. c1 and c2 differ in their last
  // letter alone, far behind "Same first", so c2 is a duplicate of c1 although its text is
  // another.
  TestMessage c1 = message(echomail("DUPES", "Same first ten bytes X\r"));
  TestMessage c2 = message(echomail("DUPES", "Same first ten bytes Y\r"));
  std::string packet = packet_of({a, a, b, c1, c2});
  in.import(packet);

  std::string x = "Same first ten bytes X" + std::string(1, E3);
  std::string y = "Same first ten bytes Y" + std::string(1, E3);
  std::string dup = "DUPLICATE - AREA: DUPES" + std::string(1, E3);
  // Stored are the first a, then b, whose MSGID differs, and c1, which has none. The second a and
  // c2 go to lost mail.
  EXPECT_EQ(in.texts("dupes/MSGS"),
            (std::vector<std::string>{stored_text(x), stored_text(x), stored_text(x)}));
  EXPECT_EQ(in.texts("lost/LOST"),
            (std::vector<std::string>{stored_text(dup + x), stored_text(dup + y)}));

  // The file as it should be, newest key first: c1, b, a. Duplicates add nothing.
  std::string dupe_file;
  for (std::uint32_t k :
       {key_of(c1, "", "Same first"), key_of(b, "MSGID: 2:280/4 0000000b", "Same first"),
        key_of(a, "MSGID: 2:280/4 0000000a", "Same first")})
    for (int i = 0; i < 4; ++i) dupe_file.push_back(static_cast<char>((k >> (8 * i)) & 0xFF));
  // DUPE_CHECK is 10, so the file holds 11 keys with the overflow slot: three in use and eight
  // empty ones of four bytes.
  dupe_file += std::string(4 * 8, '\0');
  EXPECT_EQ(read_bytes(in.d / "dupes/MSGS.DUP"), dupe_file);

  // The same packet again: every message is now a duplicate.
  in.import(packet);
  // The second import starts with a new state, so it can know the keys from the file alone. Five
  // more duplicates make seven in lost mail.
  EXPECT_EQ(in.texts("dupes/MSGS").size(), 3u);
  EXPECT_EQ(in.texts("lost/LOST").size(), 7u);
  EXPECT_EQ(in.run.cfg.lost_mail_area().imported_this_run, 7);
}

TEST(Toss, OverLongFieldsAreCutAndTheirRestSkipped) {
  Install in;
  TestMessage m = message(echomail("ECHO1", "Body\r"));
  // The reader's limit for a name is 36 characters, so four of these T's are left over. The base
  // then keeps 25. If the rest were not skipped, it would be taken for the from name.
  m.to = std::string(40, 'T');
  m.from = "joe";
  m.subject = std::string(80, 'S');
  TestMessage long_date = message(echomail("ECHO1", "Second\r"));
  long_date.date = "07 Mar 94  09:05:11 and then some";
  // The tag is cut to 20 characters. No area has that name, so the message lands in lost mail
  // under the cut tag, and the five Z's left over must not show up in the text.
  TestMessage long_tag = message("AREA:" + std::string(25, 'Z') + "\rTagged\r");
  in.import(packet_of({m, long_date, long_tag}));
  auto echo = in.base("echo1/MSGS");
  ASSERT_EQ(echo.size(), 2u);
  EXPECT_EQ(echo[0].header.to, std::string(25, 'T'));
  EXPECT_EQ(echo[0].header.from, "JOE" + std::string(22, ' ')) << "the to field's rest is skipped";
  EXPECT_EQ(echo[0].header.subject, std::string(25, 'S'));
  EXPECT_EQ(echo[0].text, stored_text("Body" + std::string(1, E3)));
  EXPECT_EQ(echo[1].header.to, "ALL" + std::string(22, ' '));
  EXPECT_EQ(echo[1].text, stored_text("Second" + std::string(1, E3)));
  EXPECT_EQ(
      in.texts("lost/LOST"),
      std::vector<std::string>{stored_text("AREA: " + std::string(20, 'Z') + E3 + "Tagged" + E3)});
}

// Two limits apply one after the other: the reader's, which gives the first error, and that of the
// base, which gives the second. The bytes past the first limit still have to be read up to the
// text's NUL, or "Next" would be lost.
TEST(Toss, LongTextIsCutAndTheNextMessageStaysInStep) {
  Install in;
  std::string line(70, 'x');
  std::string body;
  while (body.size() < 70000) body += line + "\r";
  auto o = in.import(
      packet_of({message(echomail("ECHO1", body)), message(echomail("ECHO1", "Next\r"))}));
  EXPECT_EQ(
      o.err,
      "ERROR: Message text to long!\nERROR: Message text cut to 32511 bytes in area ECHO1!\n");
  auto echo = in.base("echo1/MSGS");
  ASSERT_EQ(echo.size(), 2u);
  // The largest block count: one block for the header and 254 for the text. These hold 32512
  // bytes, and one is kept for the padding after the text, hence the 32511 in the error.
  EXPECT_EQ(echo[0].header.block_count, 255);
  EXPECT_EQ(echo[1].text, stored_text("Next" + std::string(1, E3)));
}

// Packets that cannot be tossed whole are set aside with every byte and never
// picked up again; the messages before the damage are stored once.
TEST(Toss, RejectedPacketsAreSetAside) {
  TestMessage good = message(echomail("ECHO1", "Good\r"));
  // A message has to start with the type 2. With a 3 there the reader can't tell where it is,
  // although the rest of the bytes are in order.
  TestMessage bad_type = good;
  bad_type.type = 3;
  std::string two_good = packet_header(2, 280, 4) + testing::packed(good) + testing::packed(good);
  // The cases go from a packet refused by its header, where nothing may be stored, to one that
  // breaks after two good messages, where those two stay in the base. The length 18 of the garbage
  // takes in the literal's own closing NUL.
  struct Case {
    const char* what;
    std::string packet;
    std::string report;
    std::size_t stored;
  } cases[] = {
      {"short header", std::string(30, '\0'), "ERROR: Missing header in packet 0001.PKT\n", 0},
      {"type 3", packet_of({good}, packet_header(2, 280, 4, 3)),
       "ERROR: Packet 0001.PKT is not type 2 !\n", 0},
      {"unknown sender", packet_of({good}, packet_header(2, 280, 99)),
       "ERROR: Packet 0001.PKT comes from 2:280/99, which is no link node!\n", 0},
      {"wrong zone", packet_of({good}, packet_header(3, 280, 4)),
       "ERROR: Packet 0001.PKT comes from 3:280/4, which is no link node!\n", 0},
      {"sync lost after two", two_good + testing::packed(bad_type) + std::string(2, '\0'),
       "ERROR: Out of synchronisation in packet 0001.PKT\n", 2},
      {"garbage after a message", two_good + std::string("junk\0more junk\0\0\0", 18),
       "ERROR: Out of synchronisation in packet 0001.PKT\n", 2},
      {"no message first", packet_header(2, 280, 4) + "junk" + testing::packed(good),
       "ERROR: Out of synchronisation in packet 0001.PKT\n", 0},
      {"ends in a text", two_good + testing::packed(good).substr(0, 40),
       "ERROR: Packet 0001.PKT ends in the middle of a message\n", 2},
      {"ends in a field", two_good + testing::packed(good).substr(0, 20),
       "ERROR: Packet 0001.PKT ends in the middle of a message\n", 2},
      {"ends in a header", two_good + testing::packed(good).substr(0, 9),
       "ERROR: Packet 0001.PKT ends in the middle of a message\n", 2},
  };
  for (const auto& c : cases) {
    Install in;
    auto o = in.import(c.packet);
    EXPECT_EQ(o.err, c.report + "Packet 0001.PKT has been set aside as 0001.BAD\n") << c.what;
    EXPECT_EQ(in.texts("echo1/MSGS").size(), c.stored) << c.what;
    // The name changes from PKT to BAD, and the file is not copied: nothing else may be left in
    // WORK.
    EXPECT_EQ(in.work_files(), std::vector<std::string>{"0001.BAD"}) << c.what;
    EXPECT_EQ(read_bytes(in.d / "work/0001.BAD"), c.packet) << c.what;
    // The log lists a packet under this heading when it has been tossed, so a refused one must not
    // be there.
    EXPECT_EQ(in.log().find("Packet   :"), std::string::npos) << c.what;
    // Not picked up again.
    in.import(std::vector<std::pair<std::string, std::string>>{});
    // If the file were tossed a second time, the messages before the damage would be stored twice.
    EXPECT_EQ(in.texts("echo1/MSGS").size(), c.stored) << c.what;
  }
}

// A message as a base keeps it: to, from and subject without their blanks,
// then the text with its line ends as "\n" and without its padding.
std::vector<std::string> stored_messages(Install& in, const std::string& rel) {
  const auto trimmed = [](std::string s) {
    // For a string of blanks find_last_not_of gives npos, and npos + 1 wraps round to 0, so the
    // whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  std::vector<std::string> out;
  for (const auto& m : in.base(rel)) {
    std::string text = trimmed(m.text);
    std::replace(text.begin(), text.end(), E3, '\n');
    out.push_back(trimmed(m.header.to) + "|" + trimmed(m.header.from) + "|" +
                  trimmed(m.header.subject) + "|" + text);
  }
  return out;
}

// The packed message's first 14 bytes, for messages whose fields or text a
// test writes byte by byte.
std::string fixed_part(const TestMessage& m = TestMessage{}) {
  return testing::packed(m).substr(0, 14);
}

// A complete echomail message for ECHO1, its final NUL included, ready to be joined to others
// behind a packet header.
std::string packed_echo(const std::string& body, const std::string& subject = "Test") {
  TestMessage m = message(echomail("ECHO1", body));
  m.subject = subject;
  return testing::packed(m);
}

// Packets as other software writes them: each stores exactly the messages it
// holds, in their bases, and is deleted; a writer's slip that the reader
// mends at some cost is reported.
TEST(Toss, MessagesEndWhereTheNextOneBegins) {
  // The packets are put together by hand, since packet_of would add a proper terminator behind the
  // last message.
  const std::string header = packet_header(2, 280, 4);
  const std::string end(2, '\0');
  // The length is given because a string made from the bare literal would stop at the first NUL:
  // 20 bytes of date, 4 of to, 11 of from and 5 of subject are 40.
  const std::string fields = std::string("07 Mar 94  09:05:11\0All\0Joe Sender\0Test\0", 40);
  const std::string s72(72, 'S');
  // Longer than the 72 characters of a subject by 34. Those 34 are skipped if a NUL ends them, and
  // begin the text if none does.
  const std::string s106(106, 'S');
  const std::string no_terminator = "ERROR: Packet 0001.PKT ends without its terminator\n";
  const std::string cut_subject =
      "ERROR: The subject of a message in packet 0001.PKT has no end, cut to 72 characters\n";
  struct Case {
    const char* what;
    std::string packet;
    // The messages expected in ECHO1, and below it those in the netmail base, in the form
    // stored_messages gives. A long subject shows 25 characters here, as many as the base's header
    // holds.
    std::vector<std::string> echo;
    std::vector<std::string> net;
    // Empty if nothing was lost or guessed, as with padding. The byte counts in the reports
    // include the closing NUL: "rest of one" with its CR is 12 bytes and makes 13, and 0x02,
    // "rest" and CR are 6 and make 7.
    std::string report;
  } cases[] = {
      {"a NUL of padding between two messages",
       header + packed_echo("One\r") + '\0' + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       ""},
      {"a message appended after the terminator",
       header + packed_echo("One\r") + end + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       ""},
      {"0x1A padding and no terminator",
       header + packed_echo("One\r") + packed_echo("Two\r") + std::string(100, '\x1A'),
       {"ALL|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       no_terminator},
      {"0x1A padding after the terminator",
       header + packed_echo("One\r") + end + std::string(50, '\x1A'),
       {"ALL|JOE SENDER|Test|One\n"},
       {},
       ""},
      {"a NUL inside a text",
       header + packed_echo(std::string("One\r\0rest of one\r", 17)) + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       "ERROR: Packet 0001.PKT holds 13 bytes after a message text that belong to no message, "
       "passed over\n"},
      {"a NUL and 0x02 inside a text",
       header + packed_echo(std::string("One\r\0\x02rest\r", 11)) + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       "ERROR: Packet 0001.PKT holds 7 bytes after a message text that belong to no message, "
       "passed over\n"},
      {"netmail without a text",
       header + fixed_part() + fields + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|Two\n"},
       {"ALL|JOE SENDER|Test|FROM: (2:280/4.0)\n"},
       ""},
      {"echomail without a text after its kludges",
       header + fixed_part() + fields + "AREA:ECHO1\r\x01MSGID: 2:280/4 1\r" +
           packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|", "ALL|JOE SENDER|Test|Two\n"},
       {},
       ""},
      {"the last message without a text",
       header + packed_echo("One\r") + fixed_part() + fields + "AREA:ECHO1\r" + end,
       {"ALL|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|"},
       {},
       ""},
      {"a subject of 72 characters without its NUL",
       header + fixed_part() + std::string("07 Mar 94  09:05:11\0All\0Joe Sender\0", 35) + s72 +
           echomail("ECHO1", "One\r") + '\0' + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|" + s72.substr(0, 25) + "|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       cut_subject},
      {"a subject of 106 characters with its NUL",
       header + packed_echo("One\r", s106) + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|" + s72.substr(0, 25) + "|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       ""},
      // Its rest is the start of the text, which then has no AREA line.
      {"a subject of 106 characters without its NUL",
       header + fixed_part() + std::string("07 Mar 94  09:05:11\0All\0Joe Sender\0", 35) + s106 +
           echomail("ECHO1", "One\r") + '\0' + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|Two\n"},
       {"ALL|JOE SENDER|" + s72.substr(0, 25) + "|FROM: (2:280/4.0)\n" + std::string(34, 'S') +
        "AREA:ECHO1\nOne\n"},
       cut_subject},
      {"a date without its NUL",
       header + fixed_part() + std::string("07 Mar 94  09:05:11 All\0Joe Sender\0Test\0", 40) +
           echomail("ECHO1", "One\r") + '\0' + packed_echo("Two\r") + end,
       {"ALL|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       "ERROR: The date of a message in packet 0001.PKT has no end, cut to 20 characters\n"},
      {"a to name without its NUL",
       header + fixed_part() + std::string("07 Mar 94  09:05:11\0", 20) + std::string(36, 'T') +
           std::string("Joe Sender\0Test\0", 16) + echomail("ECHO1", "One\r") + '\0' +
           packed_echo("Two\r") + end,
       {std::string(25, 'T') + "|JOE SENDER|Test|One\n", "ALL|JOE SENDER|Test|Two\n"},
       {},
       "ERROR: The to name of a message in packet 0001.PKT has no end, cut to 36 characters\n"},
  };
  for (const auto& c : cases) {
    Install in;
    auto o = in.import(c.packet);
    EXPECT_EQ(o.err, c.report) << c.what;
    EXPECT_EQ(stored_messages(in, "echo1/MSGS"), c.echo) << c.what;
    EXPECT_EQ(stored_messages(in, "netmail/MATRIX"), c.net) << c.what;
    // A message read out of step would most likely show an unknown tag, so lost mail has to stay
    // empty.
    EXPECT_EQ(in.texts("lost/LOST"), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(in.work_files(), std::vector<std::string>{}) << c.what << ": the packet is deleted";
    EXPECT_NE(in.log().find("Packet   : 0001.PKT"), std::string::npos) << c.what;
  }
}

// Every prefix of a good packet: never a crash, never a message stored from
// beyond the cut, and a packet that is not deleted keeps every byte.
TEST(Toss, EveryTruncationOfAPacket) {
  // Two messages for ECHO1 and one for netmail, so that the cuts fall into tags, kludges and plain
  // texts. Both bases are counted together below.
  std::vector<TestMessage> messages = {message(echomail("ECHO1", "One\r")),
                                       message(echomail("ECHO1", "\x01MSGID: 1:2/3 4\rTwo\r")),
                                       message("Netmail\r")};
  std::string full = packet_of(messages);
  std::vector<std::size_t> ends;  // where each message ends
  std::size_t at = testing::packet_header(2, 280, 4).size();
  // The running sum starts behind the packet header, so ends holds offsets in the file, each just
  // past the NUL of a message's text.
  for (const auto& m : messages) ends.push_back(at += testing::packed(m).size());
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    Install in;
    std::string packet = full.substr(0, cut);
    in.import(packet);
    std::size_t complete = 0;
    // A message is complete if the cut is at its end or behind it.
    for (std::size_t e : ends) complete += e <= cut ? 1 : 0;
    std::size_t stored = in.texts("echo1/MSGS").size() + in.texts("netmail/MATRIX").size();
    auto files = in.work_files();
    if (files.empty()) {
      // A deleted packet can't be tossed again, so whatever was complete in it must have been
      // stored.
      EXPECT_EQ(stored, complete) << cut;
      // Deleting is right for a cut between two messages, for one at or behind the last message,
      // and for one right behind the 58 bytes of the packet header. There the terminator alone is
      // missing, and no message is lost.
      EXPECT_TRUE(cut == full.size() || cut >= ends.back() ||
                  std::find(ends.begin(), ends.end(), cut) != ends.end() || cut == 58)
          << "deleted though cut inside a message: " << cut;
    } else {
      EXPECT_EQ(files, std::vector<std::string>{"0001.BAD"}) << cut;
      EXPECT_EQ(read_bytes(in.d / "work/0001.BAD"), packet) << cut;
      // A packet set aside may have stored fewer messages, as all its bytes are still there, but
      // one too many would mean that half a message was taken for a whole.
      EXPECT_LE(stored, complete) << cut;
    }
  }
}

TEST(Toss, KludgeAndSeenByLinesOfAnyLength) {
  Install in;
  // The kludge alone is far longer than a text in a base can be. It must not count against the
  // limit of the text: no error is expected, and "Body" is stored as if it stood alone.
  std::string long_kludge = "\x01MSGID: " + std::string(100000, 'k') + "\r";
  std::string long_seen_by = "SEEN-BY:";
  for (int i = 0; i < 20000; ++i) long_seen_by += " 280/" + std::to_string(i);
  std::string long_path = "\x01PATH:";
  // The nodes start at 10, so our own 280/5 is not among them. With it the message would be
  // dropped as a loop and the test would prove nothing about length.
  for (int i = 0; i < 20000; ++i) long_path += " 280/" + std::to_string(i + 10);
  auto o = in.import(packet_of(
      {message(echomail("ECHO1", long_kludge + "Body\r" + long_seen_by + "\r" + long_path + "\r")),
       message(echomail("ECHO1", "After\r"))}));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(in.texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("Body" + std::string(1, E3)),
                                      stored_text("After" + std::string(1, E3))}));
}

TEST(Toss, SetAsideNeverReplacesAnEarlierOne) {
  Install in;
  write_bytes(in.d / "work/0001.BAD", "older");
  // Ten bytes are too few for a packet header, so the packet is refused. As 0001.BAD is taken, the
  // next name is 0001.B00.
  auto o = in.import(std::string(10, 'x'));
  EXPECT_NE(o.err.find("set aside as 0001.B00"), std::string::npos) << o.err;
  EXPECT_EQ(read_bytes(in.d / "work/0001.BAD"), "older");
  EXPECT_EQ(read_bytes(in.d / "work/0001.B00"), std::string(10, 'x'));
}

// The header's 16-bit word at the offset replaced.
std::string with_word(std::string header, std::size_t offset, std::uint16_t value) {
  // Two bytes are replaced by two, the low one first, so the fields behind them keep their places.
  header.replace(offset, 2, testing::le16(value));
  return header;
}

// The sender check reads the real origin of plain type-2 and of type 2+
// headers: a link by its zone, net and node, and by its point when the
// header gives one.
TEST(Toss, SenderCheck) {
  using testing::packet_header_2plus;
  // Point 1 of our main address, which may also send as 2:280/5 itself. The point below belongs to
  // 2:280/4 and gives its owner no right to use our address.
  const config::FtnAddress our_point{2, 280, 5, 1};
  const config::FtnAddress others_point{2, 280, 4, 3};
  // Offsets used in the cases: 20 is the net, 34 the zone, 40 the copy of the capability word, 44
  // the word itself and 46 the extended zone. A 0xFFFF in the net field means "look in the
  // auxiliary field" in a proper 2+ header alone. Otherwise it is taken as it stands and reported
  // as net 65535. With 0x0002 and 0x0200 word and copy agree, so the missing bit 0 is what counts.
  struct Case {
    const char* what;
    std::string header;
    std::vector<config::FtnAddress> more_links;  // beside 2:280/4
    std::string refused_as;                      // the origin reported; "" when tossed
  } cases[] = {
      {"a link", packet_header(2, 280, 4), {}, ""},
      {"no zone in the header", packet_header(0, 280, 4), {}, ""},
      {"our own address without a point link", packet_header(2, 280, 5), {}, "2:280/5"},
      {"a point of ours sends as its boss", packet_header(2, 280, 5), {our_point}, ""},
      {"or as our AKA", packet_header(2, 281, 7), {our_point}, ""},
      {"a stranger", packet_header(2, 281, 8), {our_point}, "2:281/8"},
      {"our own address, a point link of another system's",
       packet_header(2, 280, 5),
       {others_point},
       "2:280/5"},
      // Type 2+.
      {"2+ from a node", packet_header_2plus(2, 280, 4, 0), {}, ""},
      {"2+ from our point, net 0xFFFF", packet_header_2plus(2, 280, 5, 1), {our_point}, ""},
      {"2+ from our point, real net", packet_header_2plus(2, 280, 5, 1, false), {our_point}, ""},
      {"2+ from a point of a link's", packet_header_2plus(2, 280, 4, 3), {others_point}, ""},
      {"2+ zone only in the extended field",
       with_word(packet_header_2plus(2, 280, 4, 0), 34, 0),
       {},
       ""},
      {"2+ zone of the extended field counts",
       with_word(packet_header_2plus(2, 280, 4, 0), 46, 3),
       {},
       "3:280/4"},
      // Forged or broken.
      {"2+ from a point that is no link",
       packet_header_2plus(2, 280, 5, 7),
       {our_point},
       "2:280/5.7"},
      {"2+ from a point of a link that is no link",
       packet_header_2plus(2, 280, 4, 3),
       {},
       "2:280/4.3"},
      {"net 0xFFFF, copy of the capability word wrong",
       with_word(packet_header_2plus(2, 280, 5, 1), 40, 0x0200),
       {our_point},
       "2:65535/5"},
      {"net 0xFFFF, capability word without its bit 0",
       with_word(with_word(packet_header_2plus(2, 280, 5, 1), 40, 0x0200), 44, 0x0002),
       {our_point},
       "2:65535/5"},
      {"net 0xFFFF in a plain header",
       with_word(packet_header(2, 280, 5), 20, 0xFFFF),
       {our_point},
       "2:65535/5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    // The links are added behind the one Install made, so 2:280/4 is known in each case.
    for (const config::FtnAddress& a : c.more_links) {
      config::NodeEntry link;
      link.address = a;
      in.run.cfg.nodes.push_back(link);
    }
    std::string packet = packet_of({message(echomail("ECHO1", "Hi\r"))}, c.header);
    auto o = in.import(packet);
    if (c.refused_as.empty()) {
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(in.texts("echo1/MSGS").size(), 1u);
      EXPECT_EQ(in.work_files(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(o.err, "ERROR: Packet 0001.PKT comes from " + c.refused_as +
                           ", which is no link node!\n"
                           "Packet 0001.PKT has been set aside as 0001.BAD\n");
      EXPECT_EQ(in.texts("echo1/MSGS").size(), 0u);
      // A refused packet keeps its bytes, so it can be tossed later if the sender is made a link.
      EXPECT_EQ(read_bytes(in.d / "work/0001.BAD"), packet);
    }
  }
}

// A packet from a node with a PACKET_PASSWORD must carry it (letter case
// aside); which node it is from follows the sender check: a plain header
// names the node itself before its points, and our points that send as
// their boss may be any one of them.
TEST(Toss, PacketPasswordCheck) {
  using testing::packet_header_2plus;
  // The password field is the eight bytes from offset 26. A shorter word is filled up with NULs,
  // while one of eight characters has no NUL behind it, so the reader must not look for one.
  auto with_password = [](std::string header, const std::string& field) {
    header.replace(26, 8, (field + std::string(8, '\0')).substr(0, 8));
    return header;
  };
  struct Link {
    config::FtnAddress address;
    std::string packet_password;
  };
  struct Case {
    const char* what;
    std::string header;
    // The order of the links is part of a case. With the point 2:280/4.3 listed first and without
    // a password, a plain header from 2:280/4 still has to meet the password of the node itself.
    std::vector<Link> links;   // in place of Install's 2:280/4
    // If several of our points could have sent the packet, the error names them all, joined by
    // "or". One matching password among them is enough, and so is one point that has none.
    std::string refused_from;  // the nodes the error names; "" when tossed
  } cases[] = {
      {"the password in other letters",
       with_password(packet_header(2, 280, 4), "sEcReT"),
       {{{2, 280, 4, 0}, "Secret"}},
       ""},
      {"all eight characters, no NUL after them",
       with_password(packet_header(2, 280, 4), "ABCDEFGH"),
       {{{2, 280, 4, 0}, "abcdefgh"}},
       ""},
      {"a wrong password",
       with_password(packet_header(2, 280, 4), "SECRED"),
       {{{2, 280, 4, 0}, "SECRET"}},
       "2:280/4"},
      {"the password with more after it",
       with_password(packet_header(2, 280, 4), "SECRET1"),
       {{{2, 280, 4, 0}, "SECRET"}},
       "2:280/4"},
      {"no password", packet_header(2, 280, 4), {{{2, 280, 4, 0}, "SECRET"}}, "2:280/4"},
      {"a node without PACKET_PASSWORD takes any",
       with_password(packet_header(2, 280, 4), "ANYTHING"),
       {{{2, 280, 4, 0}, ""}, {{2, 280, 6, 0}, "OTHER"}},
       ""},
      {"a plain header is the node's, not its point's",
       packet_header(2, 280, 4),
       {{{2, 280, 4, 3}, ""}, {{2, 280, 4, 0}, "HUB"}},
       "2:280/4"},
      {"a 2+ header names the point",
       packet_header_2plus(2, 280, 4, 3),
       {{{2, 280, 4, 0}, "HUB"}, {{2, 280, 4, 3}, ""}},
       ""},
      {"a 2+ header from the point, with its boss's password",
       with_password(packet_header_2plus(2, 280, 4, 3), "HUB"),
       {{{2, 280, 4, 0}, "HUB"}, {{2, 280, 4, 3}, "POINT"}},
       "2:280/4.3"},
      {"a point of ours as its boss, with one of our points' passwords",
       with_password(packet_header(2, 280, 5), "TWO"),
       {{{2, 280, 5, 1}, "ONE"}, {{2, 280, 5, 2}, "TWO"}},
       ""},
      {"a point of ours as its boss, with none of theirs",
       with_password(packet_header(2, 280, 5), "THREE"),
       {{{2, 280, 5, 1}, "ONE"}, {{2, 280, 5, 2}, "TWO"}},
       "2:280/5.1 or 2:280/5.2"},
      {"a point of ours as its boss, one point without PACKET_PASSWORD",
       with_password(packet_header(2, 280, 5), "THREE"),
       {{{2, 280, 5, 1}, "ONE"}, {{2, 280, 5, 2}, ""}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    // The link made by Install has no password and would let its packets through, so it has to go
    // first.
    in.run.cfg.nodes.clear();
    for (const Link& l : c.links) {
      config::NodeEntry link;
      link.address = l.address;
      link.packet_password = l.packet_password;
      in.run.cfg.nodes.push_back(link);
    }
    std::string packet = packet_of({message(echomail("ECHO1", "Hi\r"))}, c.header);
    auto o = in.import(packet);
    if (c.refused_from.empty()) {
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(in.texts("echo1/MSGS").size(), 1u);
      EXPECT_EQ(in.work_files(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(o.err, "ERROR: Packet 0001.PKT from " + c.refused_from +
                           " has a wrong packet password\n"
                           "Packet 0001.PKT has been set aside as 0001.BAD\n");
      // The password is checked before the first message is stored.
      EXPECT_EQ(in.texts("echo1/MSGS").size(), 0u);
      EXPECT_EQ(read_bytes(in.d / "work/0001.BAD"), packet);
    }
  }
}

// Our points write our net/node into their PATH as their boss's; their
// echomail is stored whatever the PATH says, while the loop check holds for
// every other sender.
TEST(Toss, OurPointsEchomailIsStoredWhateverItsPath) {
  using testing::packet_header_2plus;
  // The first and the last case have our 280/5 in the PATH of another system's packet, and there
  // it means a loop. In the four between them one of our points wrote the same entry, and dropping
  // their mail would lose it.
  struct Case {
    const char* what;
    config::FtnAddress link;  // beside 2:280/4
    std::string header;
    std::string lines;  // SEEN-BY and PATH
    bool stored;
  } cases[] = {
      {"a node link: a loop",
       {2, 280, 5, 1},
       packet_header(2, 280, 4),
       "SEEN-BY: 280/4 5\r\x01PATH: 280/4 5\r",
       false},
      {"our point, 2+",
       {2, 280, 5, 1},
       packet_header_2plus(2, 280, 5, 1),
       "SEEN-BY: 280/5\r\x01PATH: 280/5\r",
       true},
      {"our point, 2+ with its real net",
       {2, 280, 5, 1},
       packet_header_2plus(2, 280, 5, 1, false),
       "SEEN-BY: 280/5\r\x01PATH: 280/5\r",
       true},
      {"our point, plain type 2 from its boss",
       {2, 280, 5, 1},
       packet_header(2, 280, 5),
       "SEEN-BY: 280/5\r\x01PATH: 280/5\r",
       true},
      {"our point, its own entry after ours",
       {2, 280, 5, 1},
       packet_header_2plus(2, 280, 5, 1),
       "SEEN-BY: 280/5\r\x01PATH: 280/5 5.1\r",
       true},
      {"a point of a link's: a loop",
       {2, 280, 4, 3},
       packet_header_2plus(2, 280, 4, 3),
       "SEEN-BY: 280/4 5\r\x01PATH: 280/4 5\r",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    config::NodeEntry link;
    link.address = c.link;
    in.run.cfg.nodes.push_back(link);
    auto o =
        in.import(packet_of({message(echomail("ECHO1", "From a point\r" + c.lines))}, c.header));
    // A loop is not an error: the message is left out without a report, and the packet is deleted
    // as usual.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(in.texts("echo1/MSGS"),
              c.stored ? std::vector<std::string>{stored_text("From a point" + std::string(1, E3))}
                       : std::vector<std::string>{});
    EXPECT_EQ(in.work_files(), std::vector<std::string>{}) << "the packet is tossed";
  }
}

// A message that names a DOS code page in its CHRS kludge keeps its 0x8D
// letters; without one, 0x8D stays the soft CR of an earlier editor. Each
// message goes by its own kludges, not by the message before it.
TEST(Toss, SoftCrKeptWhereTheCharsetMakesItALetter) {
  // The byte 0x8D stands inside a word, so the two readings can't be confused: either it is kept
  // in "Citt\x8D", or it becomes a line end and the rest of the line moves to the next one.
  const std::string rome = "Citt\x8D di Roma\r";
  const std::string e(1, E3);
  // Kept apart from the words that follow, since in "\x01CHRS" the C would be read as a further
  // hex digit.
  const std::string ctl = "\x01";
  TestMessage to_sysop = message(ctl + "CHRS: CP850 2\r" + rome);
  to_sysop.to = "Sysop";
  for (TossMode mode : {TossMode::kImport, TossMode::kToss}) {
    SCOPED_TRACE(mode == TossMode::kImport ? "IMPORT" : "TOSS");
    Install in;
    // The message without a CHRS line comes right after one that names CP437, so a setting carried
    // over from the message before would show. LATIN-1 is no DOS code page, so there 0x8D is again
    // a soft CR.
    std::string packet = packet_of({
        message(echomail("ECHO1", ctl + "MSGID: 2:280/4 1\r" + ctl + "CHRS: CP437 2\r" + rome)),
        message(echomail("ECHO1", rome)),
        message(echomail("ECHO1", ctl + "CHRS: LATIN-1 2\r" + rome)),
        to_sysop,
    });
    write_bytes(in.d / "work/0001.PKT", packet);
    ImportState state(in.run);
    find_packets(in.run.cfg.work, state.packets);
    ::testing::internal::CaptureStdout();
    // Install's import runs the import phase as a whole. Calling toss_packet directly lets the
    // test choose the mode, but it leaves the bases open, so they are closed here by hand.
    toss_packet(in.run, state, 0, mode, in.run.cfg.work);
    msgbase::close_area_base(in.run, state.base);
    netmail::close_special_base(in.run, state.special);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(in.texts("echo1/MSGS"),
              (std::vector<std::string>{stored_text("Citt\x8D di Roma" + e),
                                        stored_text("Citt" + e + " di Roma" + e),
                                        stored_text("Citt" + e + " di Roma" + e)}));
    EXPECT_EQ(in.texts("netmail/MATRIX"),
              std::vector<std::string>{stored_text("FROM: (2:280/4.0)" + e + "CHRS: CP850 2" + e +
                                                   "Citt\x8D di Roma" + e)});
  }
}

TEST(Toss, PacketEnds) {
  TestMessage m = message(echomail("ECHO1", "Hi\r"));
  std::string header = packet_header(2, 280, 4);
  // A missing terminator is reported, but no message is lost by it, so the packet counts as tossed
  // and is deleted. What follows the terminator and is no message, like the 100 letters here, is
  // passed over without a report.
  struct Case {
    const char* what;
    std::string packet;
    std::size_t stored;
    std::string report;
  } cases[] = {
      {"terminator only", header + std::string(2, '\0'), 0, ""},
      {"header only", header, 0, "ERROR: Packet 0001.PKT ends without its terminator\n"},
      {"no terminator", header + testing::packed(m), 1,
       "ERROR: Packet 0001.PKT ends without its terminator\n"},
      {"padding after the terminator", packet_of({m}) + std::string(100, 'p'), 1, ""},
  };
  for (const auto& c : cases) {
    Install in;
    auto o = in.import(c.packet);
    EXPECT_EQ(o.err, c.report) << c.what;
    EXPECT_EQ(in.texts("echo1/MSGS").size(), c.stored) << c.what;
    EXPECT_EQ(in.work_files(), std::vector<std::string>{}) << c.what;
    EXPECT_NE(in.log().find("Packet   : 0001.PKT"), std::string::npos) << c.what;
  }
}

TEST(SpecialBase, FirstLinesBlockCountsAndTheCountsOfEachSwitch) {
  Install in;
  // An AREA line and nothing else: the stored text is the first line alone, "AREA: X" and its line
  // end, 8 bytes and 120 blanks.
  TestMessage empty_lost = message("AREA:X\r");
  // The first line takes 8 bytes, and 119 letters with their line end are 120, together exactly
  // 128. At least one blank has to follow a text, so a further block is needed that holds nothing
  // but blanks.
  TestMessage exact = message(echomail("Y", std::string(128 - 8 - 1, 'e') + "\r"));
  TestMessage net = message("N\r");
  // One blank between date and time instead of two. The time must still be found.
  net.date = "05 Mar 94 21:07:33";
  TestMessage odd_month = message("M\r");
  // A month that is not known is stored as 13, and the day and the year stay as they are.
  odd_month.date = "05 Foo 94  21:07:33";
  auto o = in.import(packet_of({net, empty_lost, exact, odd_month}));
  auto lost = in.base("lost/LOST");
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].header.block_count, 2);
  EXPECT_EQ(lost[0].text, "AREA: X" + std::string(1, E3) + std::string(120, ' '));
  EXPECT_EQ(lost[1].header.block_count, 3) << "first line and text of exactly 128 bytes";
  EXPECT_EQ(lost[1].text.substr(128), std::string(128, ' '));
  auto netbase = in.base("netmail/MATRIX");
  ASSERT_EQ(netbase.size(), 2u);
  EXPECT_EQ(netbase[0].header.date, "03-05-94");
  EXPECT_EQ(netbase[0].header.time, "21:07");
  EXPECT_EQ(netbase[1].header.date, "13-05-94");
  // A line is printed at each change between the two special bases and at the end, with the total
  // of the run so far: netmail shows 1 and later 2.
  EXPECT_EQ(o.out, "Import...\n\nNetMail - MATRIX    :      1\n\nLostMail/Duplicates :      2\n\n" +
                       std::string("\nNetMail - MATRIX    :      2\n"));
}

TEST(SpecialBase, TextTooLongForTheBlockCountIsCut) {
  Install in;
  std::string body;
  while (body.size() < 40000) body += std::string(60, 'n') + "\r";
  // The text is shorter here than in the conference test above, and the reader takes it whole:
  // there is one error, from the base, and none about a text that is too long.
  auto o = in.import(packet_of({message(body)}));
  EXPECT_EQ(o.err, "ERROR: Message text cut to 32511 bytes in area NET_MAIL!\n");
  auto net = in.base("netmail/MATRIX");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].header.block_count, 255);
}

// Everything a packet brought is on disk when the packet is deleted, while the
// bases stay open (and locked) for the next packet.
TEST(Toss, BaseNumbersAndDupesAreWrittenBeforeThePacketIsDeleted) {
  // Calls toss_packet instead of import, because import would close the bases at its end and so
  // write out what this test wants to find on disk earlier.
  Install in;
  write_bytes(in.d / "work/0001.PKT",
              packet_of({message(echomail("NOWHERE", "One\r")), message(echomail("DUPES", "Two\r")),
                         message(echomail("DUPES", "Three\r"))}));
  ImportState state(in.run);
  find_packets(in.run.cfg.work, state.packets);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(toss_packet(in.run, state, 0, TossMode::kImport, in.run.cfg.work), 0);
  ::testing::internal::GetCapturedStdout();
  // An open conference base has its tag in the state.
  EXPECT_FALSE(state.base.area_tag.empty()) << "the area base is still open";
  EXPECT_TRUE(state.special.lost_open);
  EXPECT_FALSE(std::filesystem::exists(in.d / "work/0001.PKT"));
  EXPECT_EQ(in.texts("dupes/MSGS").size(), 2u) << "header numbers written back";
  EXPECT_EQ(in.texts("lost/LOST").size(), 1u);
  // Ten slots and the overflow slot are 11 keys of four bytes. The duplicate list is saved along
  // with the packet and does not wait for the base to be closed.
  EXPECT_EQ(read_bytes(in.d / "dupes/MSGS.DUP").size(), 44u);
  ::testing::internal::CaptureStdout();
  // The bases are closed while console output is captured, so that their count lines stay out of
  // the test's own output.
  msgbase::close_area_base(in.run, state.base);
  netmail::close_special_base(in.run, state.special);
  ::testing::internal::GetCapturedStdout();
}

// A packet whose areas alternate keeps every base it reached open until it
// is done: each message lands in its area in order, a duplicate is still
// recognised after other areas came between, and more areas than can wait
// at once lose nothing when the oldest is parked to make room and taken up
// again.
TEST(Toss, AlternatingAreasKeepTheirBasesAndDuplicateLists) {
  Install in;
  constexpr std::size_t kCap = 3;
  msgbase::set_waiting_base_cap(kCap);
  // The cap outlives this test, so it is put back when the test is left, also when an ASSERT
  // returns early.
  struct CapBack {
    ~CapBack() { msgbase::set_waiting_base_cap(0); }
  } cap_back;
  // Seven more areas, with ECHO1 and DUPES nine, against three that can wait. Bases have to be
  // closed or parked and taken up again in each round.
  const int extra = static_cast<int>(kCap) + 4;
  std::vector<std::string> tags = {"ECHO1", "DUPES"};
  for (int i = 0; i < extra; ++i) {
    const std::string tag = "AREA" + std::to_string(i);
    std::filesystem::create_directories(in.d / tag);
    testing::create_base(in.d / (tag + "/MSGS"));
    in.add_area(tag, in.d / tag, "MSGS",
                i % 2 == 0 ? config::BaseMode::kDupeCheck : config::BaseMode::kNormal);
    tags.push_back(tag);
  }
  // The special areas stay last in the table, after the conferences.
  auto& areas = in.run.cfg.areas;
  // The new areas were added behind NET_MAIL and LOST_MAIL, which stand at 3 and 4. Turning the
  // range from 3 moves those two to the end and leaves the conferences in one piece.
  std::rotate(areas.begin() + 3, areas.begin() + 5, areas.end());
  in.run.cfg.area_count = 3 + extra;

  // Three rounds over every area; the third repeats the first. The first ten
  // bytes of a text are the same in every area: each area has its own list.
  std::vector<TestMessage> messages;
  // "Round 0 in" is exactly ten bytes, so the key of a text does not depend on its area's name.
  // With one list for several areas, the first round would already give duplicates, while rounds 0
  // and 1 differ in the seventh byte.
  for (int round = 0; round < 3; ++round)
    for (const std::string& tag : tags)
      messages.push_back(message(echomail(
          tag, "Round " + std::to_string(round == 2 ? 0 : round) + " in " + tag + "\r")));
  auto o = in.import(packet_of(messages));
  EXPECT_EQ(o.err, "");

  for (std::size_t a = 0; a < tags.size(); ++a) {
    const std::string& tag = tags[a];
    // The areas with an even number were made DUPE areas, and AREA0 stands at index 2 of tags.
    const bool dupes = tag == "DUPES" || (a >= 2 && (a - 2) % 2 == 0);
    const std::string rel = tag == "ECHO1" ? "echo1/MSGS" : tag == "DUPES" ? "dupes/MSGS" : tag + "/MSGS";
    std::vector<std::string> expected;
    // A DUPE area stores the first two rounds and sends the third to lost mail. The others store
    // the repeated text once more.
    for (int round : dupes ? std::vector<int>{0, 1} : std::vector<int>{0, 1, 0})
      expected.push_back(stored_text("Round " + std::to_string(round) + " in " + tag + E3));
    EXPECT_EQ(in.texts(rel), expected) << tag;
    // TRANSIT stands at index 2 of the table but is not in tags, so from the third tag on the
    // table is one ahead.
    const config::AreaEntry& area = areas[a < 2 ? a : a + 1];
    EXPECT_EQ(area.name, tag);
    EXPECT_EQ(area.export_pointer, static_cast<int>(expected.size()) + 1) << tag;
  }
  // DUPES itself and, of the seven new areas, numbers 0, 2, 4 and 6: 1 + 8 / 2 = 5.
  const std::size_t dupe_areas = 1 + (extra + 1) / 2;
  EXPECT_EQ(in.texts("lost/LOST").size(), dupe_areas) << "one duplicate in each DUPE area";

  // Each change of area still ends one console line and starts the next.
  for (const std::string& tag : tags) {
    std::size_t lines = 0;
    const std::string line = "\n" + area_line(tag);
    // The newline in front ties the match to the start of a line. Three rounds visit an area three
    // times, even where the last visit brought a duplicate.
    for (std::size_t at = 0; (at = o.out.find(line, at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 3u) << tag;
  }
}

// What a packet brought counts nowhere before its commit: in the middle of
// a packet (where a request to AreaFix comes) no base has its numbers
// written, not the netmail and lost-mail bases that both got messages, nor
// a base parked for want of room, whose lock is kept; a parked base taken up
// again goes on after what it holds. After the packet every base counts
// its messages and its intent record is done with.
TEST(Toss, NothingCountsAPacketBeforeItsCommit) {
  Install in;
  // With NETWORK ON the bases are locked against other programs, which the lock probes below
  // depend on.
  in.run.cfg.network = true;
  msgbase::set_waiting_base_cap(2);
  struct CapBack {
    ~CapBack() { msgbase::set_waiting_base_cap(0); }
  } cap_back;
  const std::vector<std::string> extra = {"AREA0", "AREA1", "AREA2"};
  for (const std::string& tag : extra) {
    std::filesystem::create_directories(in.d / tag);
    testing::create_base(in.d / (tag + "/MSGS"));
    in.add_area(tag, in.d / tag, "MSGS", config::BaseMode::kNormal);
  }
  auto& areas = in.run.cfg.areas;
  // As in the test before, the special areas go back to the end. The table must be in order before
  // the count is raised to six.
  std::rotate(areas.begin() + 3, areas.begin() + 5, areas.end());
  in.run.cfg.area_count = 3 + static_cast<int>(extra.size());

  TestMessage to_sysop = message("Hi sysop\r");
  to_sysop.to = "Sysop";
  // This message comes last in the packet, so when the request reaches the probe, the seven bases
  // have been reached and the packet is not yet committed.
  TestMessage to_areafix = message("+ECHO1\r");
  to_areafix.to = "AreaFix";
  // ECHO1 and DUPES are parked when AREA1 and AREA2 come; ECHO1 is taken up
  // again, which parks AREA0.
  write_bytes(in.d / "work/0001.PKT",
              packet_of({message(echomail("ECHO1", "One\r")), message(echomail("DUPES", "Two\r")),
                         message(echomail("AREA0", "Three\r")),
                         message(echomail("AREA1", "Four\r")), message(echomail("AREA2", "Five\r")),
                         to_sysop, message(echomail("NOWHERE", "Lost\r")),
                         message(echomail("ECHO1", "Six\r")), to_areafix}));
  const std::vector<std::string> bases = {"echo1/MSGS", "dupes/MSGS", "AREA0/MSGS",
                                          "AREA1/MSGS", "AREA2/MSGS", "netmail/MATRIX",
                                          "lost/LOST"};
  // Stands in for the AreaFix processor to look at the disk at two moments: at the request, in the
  // middle of the packet, and in files_written, when the steps are done but the record can still
  // be read.
  struct Probe : AreafixProcessor {
    std::function<void()> at_request;
    std::optional<journal::Intent> committed;  // the record once its steps are done
    void areafix_request(frame::Run&, ImportState&, msgbase::InboundMessage&,
                         std::span<const std::uint8_t>) override {
      at_request();
    }
    void files_written(frame::Run&) override { committed = journal::read_intent(); }
  } probe;
  // Shows that the request did come. Without it the checks inside the callback could be left out
  // unnoticed.
  bool probed = false;
  probe.at_request = [&] {
    probed = true;
    // The bases were made with the high number 0, so a 0 here means that a reader of the base does
    // not see the new messages yet.
    for (const std::string& rel : bases) EXPECT_EQ(high_on_disk(in.d / rel), 0) << rel;
    EXPECT_FALSE(lockable_elsewhere(in.d / "dupes/MSGS")) << "parked, and still locked";
    EXPECT_FALSE(lockable_elsewhere(in.d / "AREA0/MSGS")) << "parked, and still locked";
  };
  ImportState state(in.run);
  state.areafix = &probe;
  find_packets(in.run.cfg.work, state.packets);
  ::testing::internal::CaptureStdout();
  // The probe's checks run inside this call, and the record is gone when it returns. That is why
  // the probe keeps a copy.
  EXPECT_EQ(toss_packet(in.run, state, 0, TossMode::kImport, in.run.cfg.work), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(probed);
  for (const std::string& rel : bases) {
    // ECHO1 got "One" and "Six", and the netmail base the messages to Sysop and to AreaFix. The
    // other five bases got one each.
    const std::int32_t expected = rel == "echo1/MSGS" || rel == "netmail/MATRIX" ? 2 : 1;
    EXPECT_EQ(high_on_disk(in.d / rel), expected) << rel;
  }
  // "Six" follows "One": the base taken up again went on from its own count in memory, although
  // the disk still said 0.
  EXPECT_EQ(in.texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("One" + std::string(1, E3)),
                                      stored_text("Six" + std::string(1, E3))}));
  EXPECT_FALSE(std::filesystem::exists(in.d / "work/0001.PKT"));
  EXPECT_FALSE(journal::read_intent()) << "the record is done with";
  // The record named the numbers of every base, with the areas whose
  // export pointers go past its messages, and the packet's removal last.
  ASSERT_TRUE(probe.committed && probe.committed->committed);
  // Paths are taken relative to the scratch folder, and the + 1 drops the slash behind it. The
  // data of such a step is the list of area names, each with a newline after it.
  std::map<std::string, std::string> numbered;  // MSGS file -> its areas
  for (const journal::Step& st : probe.committed->redo)
    if (st.kind == journal::StepKind::kBaseNumbers)
      numbered[st.path.substr(in.d.path().size() + 1)] =
          std::string(st.data.begin(), st.data.end());
  EXPECT_EQ(numbered, (std::map<std::string, std::string>{{"AREA0/MSGS", "AREA0\n"},
                                                          {"AREA1/MSGS", "AREA1\n"},
                                                          {"AREA2/MSGS", "AREA2\n"},
                                                          {"dupes/MSGS", "DUPES\n"},
                                                          {"echo1/MSGS", "ECHO1\n"},
                                                          {"lost/LOST", "LOST_MAIL\n"},
                                                          {"netmail/MATRIX", "NET_MAIL\n"}}));
  // The packet is the source of the messages, so it may go when the numbers that count them have
  // been written, not before.
  EXPECT_EQ(probe.committed->redo.back().kind, journal::StepKind::kRemove);
  ::testing::internal::CaptureStdout();
  msgbase::close_area_base(in.run, state.base);
  netmail::close_special_base(in.run, state.special);
  ::testing::internal::GetCapturedStdout();
}

// Once a packet is done only the base in use stays locked: the others it
// reached are closed, so the BBS can write to them between packets.
TEST(Toss, BasesOtherThanTheOneInUseAreReleasedWithThePacket) {
  // Two conferences take turns, so both are open when the packet ends. DUPES came last and is the
  // one in use.
  Install in;
  in.run.cfg.network = true;
  write_bytes(in.d / "work/0001.PKT",
              packet_of({message(echomail("ECHO1", "One\r")), message(echomail("DUPES", "Two\r")),
                         message(echomail("ECHO1", "Three\r")),
                         message(echomail("DUPES", "Four\r"))}));
  ImportState state(in.run);
  find_packets(in.run.cfg.work, state.packets);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(toss_packet(in.run, state, 0, TossMode::kImport, in.run.cfg.work), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(state.base.area_tag, "DUPES");
  // ECHO1 has been closed and not merely parked. A parked base would keep its lock.
  EXPECT_TRUE(state.waiting.bases.empty());

  EXPECT_TRUE(lockable_elsewhere(in.d / "echo1/MSGS"));
  EXPECT_FALSE(lockable_elsewhere(in.d / "dupes/MSGS")) << "the base in use stays locked";
  EXPECT_EQ(in.texts("echo1/MSGS").size(), 2u);
  EXPECT_EQ(in.texts("dupes/MSGS").size(), 2u);
  ::testing::internal::CaptureStdout();
  msgbase::close_area_base(in.run, state.base);
  ::testing::internal::GetCapturedStdout();
}

// With NETWORK ON the netmail and lost-mail bases are locked only while a
// packet's messages for them are made to count: between packets the BBS
// may write to them, and the next packet goes on after what it wrote, whose
// numbers count it too.
TEST(Toss, BetweenPacketsTheBbsWritesToTheSpecialBases) {
  // One state serves both packets, so the lost-mail base stays open between them. That is the
  // situation in which numbers held in memory could be out of date.
  Install in;
  in.run.cfg.network = true;
  ImportState state(in.run);
  const auto toss = [&](const std::string& text) {
    write_bytes(in.d / "work/0001.PKT", packet_of({message(echomail("NOWHERE", text))}));
    find_packets(in.run.cfg.work, state.packets);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(toss_packet(in.run, state, 0, TossMode::kImport, in.run.cfg.work), 0);
    ::testing::internal::GetCapturedStdout();
    // The next packet has the same file name and is tossed as number 0 again, so the list has to
    // be empty before find_packets fills it.
    state.packets.names.clear();
  };
  toss("First\r");
  // The base is open but not locked, which is what lets the BBS write in between.
  ASSERT_TRUE(state.special.lost_open);
  EXPECT_TRUE(lockable_elsewhere(in.d / "lost/LOST"));
  {
    // The BBS, with the lock, through a descriptor of its own.
    msgbase::MsgBase bbs;
    ::testing::internal::CaptureStdout();
    // NET_MAIL stands at area_count in the table and LOST_MAIL one behind it.
    msgbase::open_msg_base(in.run, bbs, in.run.cfg.area_count + 1, nullptr,
                           msgbase::BaseOpenMode::kAppend);
    msgbase::InboundMessage m;
    m.date = "07 Mar 94  09:05:11";
    const std::string text = "Posted on the BBS" + std::string(1, E3);
    msgbase::write_message(
        bbs, msgbase::imported_msg_header(m),
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // The writer makes its message count on disk and then closes the base, which frees the lock.
    // The next packet has to read the high number 2 from the disk. Going on from the 1 it knew
    // would overwrite this message.
    ASSERT_TRUE(msgbase::write_base_numbers(bbs));
    ASSERT_TRUE(msgbase::close_msg_base(in.run, bbs));
    ::testing::internal::GetCapturedStdout();
  }
  toss("Second\r");
  EXPECT_EQ(in.texts("lost/LOST"),
            (std::vector<std::string>{
                stored_text("AREA: NOWHERE" + std::string(1, E3) + "First" + E3),
                stored_text("Posted on the BBS" + std::string(1, E3)),
                stored_text("AREA: NOWHERE" + std::string(1, E3) + "Second" + E3)}));
  // Two messages from the packets and one from the BBS.
  EXPECT_EQ(high_on_disk(in.d / "lost/LOST"), 3);
  ::testing::internal::CaptureStdout();
  netmail::close_special_base(in.run, state.special);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(high_on_disk(in.d / "lost/LOST"), 3) << "the close keeps the numbers on disk";
}

// A second process holds the lock of a base for a while: with NETWORK ON the
// import waits for it, for the conference bases and the special bases alike.
TEST(Toss, WaitsForTheLockOfAnotherProcess) {
  // One conference base and one special base are held in turn. The packet has a message for both,
  // so each time the import runs into the lock.
  for (const char* held : {"echo1/MSGS", "lost/LOST"}) {
    Install in;
    in.run.cfg.network = true;
    // Waits 50 milliseconds between tries. The child keeps the lock for 300, so the first try
    // fails, yet the test stays short.
    msgbase::set_lock_retry_wait([](int) { usleep(50 * 1000); });
    // The child writes a byte here when it has been through the locking call. Without this signal
    // the import could be first, and no retry would be seen.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      host::File f = host::File::open(in.d / held, "r+b");
      host::try_lock_region(f.fd(), host::kBaseLockOffset, host::kBaseLockLength);
      char c = 1;
      (void)!write(ready[1], &c, 1);
      usleep(300 * 1000);
      // The end of the process frees the lock, and _exit leaves the test framework copied by fork
      // alone.
      _exit(0);
    }
    char c;
    // Blocks until the child's byte is there.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    auto o = in.import(
        packet_of({message(echomail("ECHO1", "Hi\r")), message(echomail("NOWHERE", "Lost\r"))}));
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    // Put back before the checks, because the wait function is shared by the tests that follow.
    msgbase::set_lock_retry_wait(nullptr);
    EXPECT_NE(o.out.find("Cannot lock message base, retry (1)..."), std::string::npos) << held;
    EXPECT_EQ(in.texts("echo1/MSGS").size(), 1u) << held;
    EXPECT_EQ(in.texts("lost/LOST").size(), 1u) << held;
  }
}

}  // namespace
}  // namespace marlvex::import
