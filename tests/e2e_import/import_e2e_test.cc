// IMPORT through the real marlvex binary: bundles packed with the real zip
// and arj, unpacked through the archiver adapters, tossed into bases made by
// pcbmsg and checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "import/packet_builder.h"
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

// In the stored texts this byte stands where the packet's text had a carriage return: "First
// echo\r" is expected back as "First echo" plus E3.
constexpr char E3 = '\xE3';
const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";
// A NAME=value setting handed to each run that may have to unpack a bundle; it points the binary
// at the adapters in the source tree instead of installed ones.
const std::string kAdapters = std::string("MARLVEX_ADAPTERS=") + MARLVEX_SOURCE_DIR + "/adapters";

// Leaves the origin at the TestMessage defaults, which the netmail checks below show to be
// 2:280/4. A message from the other link needs orig_net and orig_node set as well.
TestMessage message(const std::string& text, const std::string& subject = "Test") {
  TestMessage m;
  m.text = text;
  m.subject = subject;
  return m;
}

// The lookup is a shell builtin, so it has to go through sh; /tmp is just a folder to run in and
// plays no part in the result.
bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

// Packs the packet file into the archive with the tool's own command line,
// run in the folder that holds both.
std::string pack(const ScratchDir& d, const std::vector<std::string>& args,
                 const std::string& archive) {
  // args[0] is the program and the rest its arguments, so args must not be empty. The check below
  // is an EXPECT because ASSERT needs a function returning void; after a failed pack the archive
  // is still read.
  auto r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()), d / "pack");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_bytes(d / ("pack/" + archive));
}

// Each test gets its own scratch folder with a configuration, four empty bases and two bundles
// held in memory. Nothing lies in FILE or WORK until the test puts it there, so a test can also
// run with packets of its own alone.
class ImportE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool fails the test instead of skipping it. The failure is fatal, so SetUp returns
    // before it tries to pack, and gtest does not run the test body.
    if (!have("zip") || !have("unzip") || !have("arj"))
      GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
    // The first three are the FILE, WORK and BAD folders of the configuration. "pack" is not named
    // there, so packets built in it reach a run only inside a bundle.
    for (const char* dir : {"in", "work", "bad", "pack"})
      std::filesystem::create_directories(d / dir);
    // The last part of each name is the base itself, not a folder, so only its parent is created
    // before pcbmsg makes the base. The configuration names just the folders.
    for (const char* base : {"echo1/MSGS", "dupes/MSGS", "net/MATRIX", "lost/LOST"}) {
      std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
      auto r = run_program(kPcbmsg, {"create", d / base}, d.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Both links carry both areas, so what one sends can be forwarded to the other. Only area 2
    // has DUPE: a repeated message is turned away there but stored again in ECHO1. Each COMPRESS
    // line follows the NODE it belongs to, zip for 2:280/4 and arj for 2:281/10.
    write_bytes(d / "MARLVEX.CFG",
                "ORIGIN 2:280/5\n"
                "FILE " +
                    d / "in" +
                    "\n"
                    "WORK " +
                    d / "work" +
                    "\n"
                    "BAD " +
                    d / "bad" +
                    "\n"
                    "NET_MAIL " +
                    d / "net" +
                    "\n"
                    "LOST_MAIL " +
                    d / "lost" +
                    "\n"
                    "DUPE_CHECK 50\n"
                    "AREA 1 ECHO1 " +
                    d / "echo1" +
                    "\n"
                    "AREA 2 DUPES " +
                    d / "dupes" +
                    " DUPE\n"
                    "NODE 2:280/4 1,2\n"
                    "COMPRESS ZIP\n"
                    "NODE 2:281/10 1,2\n"
                    "COMPRESS ARJ\n");

    // From 2:280/4, zipped: bundle name 0000FFFF (net + 0, node - 1).
    TestMessage to_sysop = message("Hello from 280/4\r");
    // Its text names no area, which makes it netmail: it ends up in net/MATRIX.
    to_sysop.to = "Sysop";
    // One message for each way through the toss: a plain echo, two with different MSGIDs for the
    // duplicate check, an area that is not configured, and netmail. The tests compare stored texts
    // in this order.
    write_bytes(d / "pack/0a000001.pkt",
                packet_of({message(echomail("ECHO1", "First echo\r")),
                           message(echomail("DUPES", "\x01MSGID: 2:280/4 1\rDupe one\r")),
                           message(echomail("DUPES", "\x01MSGID: 2:280/4 2\rDupe two\r")),
                           message(echomail("ELSEWHERE", "Nobody carries this\r")), to_sysop}));
    // The -j here and the -e for arj below leave folder names out of the archive, so the member is
    // the bare packet name.
    zip_bundle = pack(d, {"zip", "-q", "-j", "b.zip", "0a000001.pkt"}, "b.zip");
    // From 2:281/10, with arj: bundle name 00010005 (net + 1, node + 5).
    TestMessage from_281 = message(echomail("DUPES", "\x01MSGID: 2:281/10 1\rDupe three\r"));
    // The origin is written twice, here in the message and below in the packet header. The header
    // decides whether the packet comes from a link: 2:999/9 in a header gets a packet set aside.
    from_281.orig_net = 281;
    from_281.orig_node = 10;
    write_bytes(d / "pack/0b000001.pkt", packet_of({from_281}, packet_header(2, 281, 10)));
    arj_bundle = pack(d, {"arj", "a", "-e", "-i", "-y", "b.arj", "0b000001.pkt"}, "b.arj");
  }

  void copy_bundles_in() {
    // The names are sender minus ORIGIN 2:280/5 in 16-bit hex. For 2:280/4 that is 280 - 280 =
    // 0000 and 4 - 5 = -1 = FFFF; for 2:281/10 it is 281 - 280 = 0001 and 10 - 5 = 0005.
    write_bytes(d / "in/0000FFFF.MO0", zip_bundle);
    write_bytes(d / "in/00010005.TU1", arj_bundle);
  }

  std::vector<std::string> texts(const std::string& base) {
    // Every read of a base through this helper first has pcbmsg check it, so a test that only
    // counts messages also finds a damaged base. A failed check is recorded and the reading goes
    // on.
    auto check = run_program(kPcbmsg, {"check", d / base}, d.path());
    EXPECT_EQ(check.exit_code, 0) << base << ": " << check.out << check.err;
    EXPECT_EQ(check.out, "OK\n") << base;
    std::vector<std::string> t;
    for (const auto& m : read_base(d / base)) t.push_back(m.text);
    return t;
  }

  // For tests with packets whose tossing order is not part of what they check.
  std::vector<std::string> sorted_texts(const std::string& base) {
    std::vector<std::string> t = texts(base);
    std::sort(t.begin(), t.end());
    return t;
  }

  // Every name in WORK, hidden ones too.
  std::vector<std::string> work_names() {
    std::vector<std::string> names;
    for (auto& f : std::filesystem::directory_iterator(d / "work"))
      names.push_back(f.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before a test compares
    // them.
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir d;
  // The archives stay in memory because a run deletes the bundles it has tossed; copy_bundles_in
  // can then deliver the very same bytes again.
  std::string zip_bundle;
  std::string arj_bundle;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sets only the message's own origin; the caller still has to give packet_of a header for
// 2:281/10.
TestMessage from_281_10(const std::string& text) {
  TestMessage m = message(text);
  m.orig_net = 281;
  m.orig_node = 10;
  return m;
}

TEST_F(ImportE2E, BundlesFromTwoLinksAStrayPacketAndASecondRun) {
  copy_bundles_in();
  // 2:999/9 has no NODE line. Its message is for an area that exists, so the ECHO1 check below
  // shows that the sender alone keeps it out.
  std::string stray = packet_of({message(echomail("ECHO1", "Stray\r"))}, packet_header(2, 999, 9));
  write_bytes(d / "work/STRAY.PKT", stray);

  auto r = run_marlvex(d.path(), {"import"}, {kAdapters});
  // The stray packet alone accounts for the 2; the message for an unknown area is no error, as the
  // second run, which has one too, ends with 0.
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.err,
            "ERROR: Packet STRAY.PKT comes from 2:999/9, which is no link node!\n\a"
            "Packet STRAY.PKT has been set aside as STRAY.BAD\n\a");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no control sequences without a terminal";
  EXPECT_NE(r.out.find("Import...\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nLostMail/Duplicates :      1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nNetMail - MATRIX    :      1\n"), std::string::npos) << r.out;

  std::string e = std::string(1, E3);
  EXPECT_EQ(texts("echo1/MSGS"), std::vector<std::string>{stored_text("First echo" + e)});
  // Stored order is checked here: 0a000001.pkt is tossed before 0b000001.pkt, so "Dupe three"
  // comes last.
  EXPECT_EQ(texts("dupes/MSGS"),
            (std::vector<std::string>{stored_text("Dupe one" + e), stored_text("Dupe two" + e),
                                      stored_text("Dupe three" + e)}));
  // The area name is kept as the first line of a lost message, since the lost base holds messages
  // of many areas.
  EXPECT_EQ(texts("lost/LOST"), std::vector<std::string>{stored_text("AREA: ELSEWHERE" + e +
                                                                     "Nobody carries this" + e)});
  EXPECT_EQ(texts("net/MATRIX"), std::vector<std::string>{stored_text("FROM: (2:280/4.0)" + e +
                                                                      "Hello from 280/4" + e)});

  EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFFF.MO0"));
  EXPECT_FALSE(std::filesystem::exists(d / "in/00010005.TU1"));
  EXPECT_EQ(read_bytes(d / "work/STRAY.BAD"), stray);
  std::vector<std::string> work;
  for (auto& f : std::filesystem::directory_iterator(d / "work"))
    work.push_back(f.path().filename().string());
  // Only one name is expected, so the unsorted listing can be compared directly. It also shows
  // that the unpacked packets are gone.
  EXPECT_EQ(work, std::vector<std::string>{"STRAY.BAD"});
  std::string log = read_bytes(d / "MARLVEX.LOG");
  // The line break and indent in front tie each entry to the start of its log line, so the same
  // words further along a line do not count.
  for (const char* entry : {"UNZIP    : 0000FFFF.MO0", "UNARJ    : 00010005.TU1",
                            "Packet   : 0a000001.pkt", "Packet   : 0b000001.pkt"})
    EXPECT_NE(log.find(std::string("\r\n             ") + entry), std::string::npos) << entry;
  EXPECT_NE(log.find(" Normal exit"), std::string::npos);
  // With DUPE_CHECK 50 the file has 4 * 51 = 204 bytes although only three messages have been
  // stored in the area.
  EXPECT_EQ(read_bytes(d / "dupes/MSGS.DUP").size(), 4u * 51);
  EXPECT_TRUE(std::filesystem::exists(d / "MARLVEX.CNF"));

  // The same bundles once more: the DUPE area turns every message away.
  copy_bundles_in();
  r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Neither duplicates nor a lost message are errors, and STRAY.BAD, still in WORK, is not picked
  // up as a packet again.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(texts("dupes/MSGS").size(), 3u);
  EXPECT_EQ(texts("echo1/MSGS").size(), 2u) << "no duplicate checking there";
  std::string dup = "DUPLICATE - AREA: DUPES" + e;
  // The first entry is from the first run. The second adds four in packet order: the two
  // duplicates and the unknown area from 0a000001.pkt, then the duplicate from 0b000001.pkt.
  EXPECT_EQ(texts("lost/LOST"),
            (std::vector<std::string>{
                stored_text("AREA: ELSEWHERE" + e + "Nobody carries this" + e),
                stored_text(dup + "Dupe one" + e), stored_text(dup + "Dupe two" + e),
                stored_text("AREA: ELSEWHERE" + e + "Nobody carries this" + e),
                stored_text(dup + "Dupe three" + e)}));
  EXPECT_EQ(texts("net/MATRIX").size(), 2u);
}

// Packets as other software writes them, left in WORK: one NUL of padding,
// a netmail without its text, a subject of 72 characters without its NUL and
// 0x1A padding in place of the terminator store every message once and the
// packet goes; bytes after a text that are no message keep the packet, set
// aside whole, with the message before them stored.
TEST_F(ImportE2E, PacketsWithTheirWritersSlips) {
  // A NUL has to come from a counted string: appending the literal "\0" would add nothing, as it
  // ends at its first byte.
  const std::string nul(1, '\0');
  // The 14 bytes are the seven two-byte fields of a packed message that come before its date.
  // Together with the date, addressee and sender in fields they let the test write messages that
  // the packet builder would not.
  const std::string fixed = testing::packed(TestMessage{}).substr(0, 14);
  const std::string fields = "07 Mar 94  09:05:11" + nul + "Sysop" + nul + "Joe Sender" + nul;
  // After "No text" and its NUL the next message begins at once, so the reader has to see a
  // message header where a text would be. The 72 S run straight into the AREA line of "Two", so
  // the subject can only be ended by its length.
  const std::string slips =
      packet_header(2, 280, 4) + testing::packed(message(echomail("ECHO1", "One\r"))) + nul +
      fixed + fields + "No text" + nul + fixed + fields + std::string(72, 'S') +
      echomail("ECHO1", "Two\r") + nul + testing::packed(message(echomail("ECHO1", "Three\r"))) +
      std::string(300, '\x1A');
  write_bytes(d / "work/0c000001.pkt", slips);
  // The two NULs at the end are the regular packet terminator; what breaks this packet is solely
  // the two strings between the message and them.
  const std::string lost_sync = packet_header(2, 280, 4) +
                                testing::packed(message(echomail("DUPES", "Before\r"))) +
                                "damaged" + nul + "message" + nul + std::string(2, '\0');
  write_bytes(d / "work/0d000001.pkt", lost_sync);

  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  // The single NUL of padding and the missing text are passed over in silence; only the cut
  // subject, the absent terminator and the lost synchronisation are reported, 0c000001.pkt first.
  EXPECT_EQ(r.err,
            "ERROR: The subject of a message in packet 0c000001.pkt has no end, cut to 72 "
            "characters\n\a"
            "ERROR: Packet 0c000001.pkt ends without its terminator\n\a"
            "ERROR: Out of synchronisation in packet 0d000001.pkt\n\a"
            "Packet 0d000001.pkt has been set aside as 0d000001.BAD\n\a");

  const std::string e(1, E3);
  EXPECT_EQ(texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("One" + e), stored_text("Two" + e),
                                      stored_text("Three" + e)}));
  auto echo = read_base(d / "echo1/MSGS");
  ASSERT_EQ(echo.size(), 3u);
  // The base's header fields hold 25 characters: the 72 S are cut to 25, "SYSOP" is filled up with
  // 20 blanks and "No text" with 18.
  EXPECT_EQ(echo[1].header.subject, std::string(25, 'S'));
  EXPECT_EQ(echo[1].header.to, "SYSOP" + std::string(20, ' '));
  // A netmail without a text is still stored, with the FROM line as its whole content.
  EXPECT_EQ(texts("net/MATRIX"), std::vector<std::string>{stored_text("FROM: (2:280/4.0)" + e)});
  auto net = read_base(d / "net/MATRIX");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].header.subject, "No text" + std::string(18, ' '));
  EXPECT_EQ(texts("dupes/MSGS"), std::vector<std::string>{stored_text("Before" + e)});
  // The stray bytes have not been taken for a message of an unknown area.
  EXPECT_EQ(texts("lost/LOST"), std::vector<std::string>{});

  std::vector<std::string> work;
  for (auto& f : std::filesystem::directory_iterator(d / "work"))
    work.push_back(f.path().filename().string());
  EXPECT_EQ(work, std::vector<std::string>{"0d000001.BAD"});
  // The packet set aside still contains "Before", which is already in DUPES.
  EXPECT_EQ(read_bytes(d / "work/0d000001.BAD"), lost_sync);
}

// An IMPORT moves the export pointer past the base's new messages: what the
// BBS wrote since the last EXPORT is never sent, and the run says so.
TEST_F(ImportE2E, BbsMessagesNotYetExportedAreReportedAsPassedOver) {
  for (const char* text : {"One\n", "Two\n", "Three\n"}) {
    auto post = run_program(kPcbmsg, {"post", d / "echo1/MSGS", "--subject", "BBS"}, d.path(),
                            {"TZ=UTC"}, text);
    ASSERT_EQ(post.exit_code, 0) << post.err;
  }
  // With three messages in the base and the pointer at 1, messages 2 and 3 are the two reported
  // below.
  ASSERT_EQ(run_marlvex(d.path(), {"SET", "ECHO1", "1"}).exit_code, 0);
  write_bytes(d / "work/0d000001.pkt", packet_of({message(echomail("ECHO1", "From the link\r"))}));
  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  // The report goes to the error output, yet the exit code stays 0: it is a warning, not an error.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string said =
      "Area ECHO1: 2 BBS messages not yet exported are passed over for good; run EXPORT before "
      "IMPORT, or use TOSS";
  EXPECT_EQ(r.err, said + "\n\a");
  EXPECT_NE(read_bytes(d / "MARLVEX.LOG").find("\r\n             " + said), std::string::npos);
  EXPECT_EQ(texts("echo1/MSGS").size(), 4u);

  write_bytes(d / "work/0d000002.pkt", packet_of({message(echomail("ECHO1", "Again\r"))}));
  r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The first run has left the pointer behind its own message, number 4, so no BBS message lies
  // between the pointer and the one now added.
  EXPECT_EQ(r.err, "") << "nothing is passed over twice";
}

// A mail run ends with what it did, before the closing line, on the console
// and in the log: two bundles' packets and a bare one tossed, a packet with
// no header set aside, the first echo and three DUPES messages stored with
// the netmail, a second copy of one DUPES message a duplicate, the echo of
// no area lost, and each echo that came from one link forwarded to the
// other, but for the second copy, a duplicate, which is not forwarded again.
TEST_F(ImportE2E, TossEndsWithTheSummaryOfTheRun) {
  copy_bundles_in();
  write_bytes(d / "work/0c000001.pkt",
              packet_of({message(echomail("DUPES", "\x01MSGID: 2:280/4 1\rDupe one\r"))}));
  // Five bytes are fewer than a packet header has, so there is no sender to look up. This packet
  // is the one set aside and the cause of exit code 2.
  write_bytes(d / "work/0c000002.pkt", "short");
  auto r = run_marlvex(d.path(), {"TOSS"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  // Stored are "First echo", three DUPES messages and the netmail, 5. Forwarded are "First echo",
  // "Dupe one" and "Dupe two" to 2:281/10 and "Dupe three" to 2:280/4, 4. The numbers hold
  // whichever copy of "Dupe one" is tossed first.
  const std::string summary =
      "Summary: 3 packets, 5 stored, 1 duplicates, 1 lost, 4 forwarded, 0 exported, 1 set aside";
  EXPECT_NE(r.out.find(summary + "\n"), std::string::npos) << r.out;
  const std::string log = read_bytes(d / "MARLVEX.LOG");
  const std::size_t at = log.find("\r\n             " + summary + "\r\n");
  ASSERT_NE(at, std::string::npos) << log;
  // Searching from the summary onwards and comparing with the log's length shows two things: the
  // closing words come after the summary, and nothing follows them, not even a line break.
  EXPECT_EQ(log.find("Normal exit", at), log.size() - std::string("Normal exit").size()) << log;
  EXPECT_EQ(texts("dupes/MSGS").size(), 3u);
  // The message for the unknown area and the second copy of "Dupe one" share this base.
  EXPECT_EQ(texts("lost/LOST").size(), 2u);
}

TEST_F(ImportE2E, BundleThatIsNoArchiveGoesToBad) {
  write_bytes(d / "in/0000FFFF.WE0", "this is not a zip file");
  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  // The message is matched only up to the number, since the code itself is the unpacking program's
  // own.
  EXPECT_NE(r.err.find("ERROR: Called program has returned exit code "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("File 0000FFFF.WE0 has been moved to BAD directory"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFFF.WE0"));
  EXPECT_EQ(read_bytes(d / "bad/0000FFFF.WE0"), "this is not a zip file");
  // The run goes on after the failed bundle and reaches the import step with nothing to toss.
  EXPECT_NE(r.out.find("No packets to import!"), std::string::npos);
}

// Tossers name packets by the clock, so two links' bundles of one night may
// both hold 0721051e.PKT, and an earlier run may have left one of that name
// in WORK: all three are tossed.
TEST_F(ImportE2E, PacketsOfOneNameFromTwoLinksAndALeftoverAllArrive) {
  write_bytes(d / "pack/0721051e.PKT", packet_of({message(echomail("ECHO1", "From 280/4\r"))}));
  write_bytes(d / "in/0000FFFF.MO0",
              pack(d, {"zip", "-q", "-j", "same.zip", "0721051e.PKT"}, "same.zip"));
  // Overwrites the packet packed above, so the first bundle has to be packed before this line;
  // otherwise both would carry the same message.
  write_bytes(d / "pack/0721051e.PKT", packet_of({from_281_10(echomail("ECHO1", "From 281/10\r"))},
                                                 packet_header(2, 281, 10)));
  write_bytes(d / "in/00010005.MO0",
              pack(d, {"arj", "a", "-e", "-i", "-y", "same.arj", "0721051e.PKT"}, "same.arj"));
  // The leftover differs from the bundled name in letter case as well, so it is another file on
  // Linux but the same packet name to a comparison that ignores case.
  write_bytes(d / "work/0721051E.pkt", packet_of({message(echomail("ECHO1", "Left over\r"))}));

  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::string e(1, E3);
  EXPECT_EQ(sorted_texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("From 280/4" + e), stored_text("From 281/10" + e),
                                      stored_text("Left over" + e)}));
  EXPECT_EQ(work_names(), std::vector<std::string>{}) << "every packet tossed, no folder left";
  EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFFF.MO0"));
  EXPECT_FALSE(std::filesystem::exists(d / "in/00010005.MO0"));
}

// Two members whose names differ only in letter case are two packets on
// Linux, one name to the program.
TEST_F(ImportE2E, MembersOfOneNameLetterCaseAsideBothArrive) {
  write_bytes(d / "pack/0A000001.PKT", packet_of({message(echomail("ECHO1", "Upper\r"))}));
  write_bytes(d / "pack/0a000001.pkt", packet_of({message(echomail("ECHO1", "Lower\r"))}));
  write_bytes(d / "in/0000FFFF.TH0",
              pack(d, {"zip", "-q", "-j", "case.zip", "0A000001.PKT", "0a000001.pkt"}, "case.zip"));
  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::string e(1, E3);
  EXPECT_EQ(sorted_texts("echo1/MSGS"),
            (std::vector<std::string>{stored_text("Lower" + e), stored_text("Upper" + e)}));
  EXPECT_EQ(work_names(), std::vector<std::string>{});
}

TEST_F(ImportE2E, ABundleOfAThousandPacketsArrivesWhole) {
  constexpr int kPackets = 1000;
  std::vector<std::string> zip_args{"zip", "-q", "-j", "big.zip"};
  std::vector<std::string> expected;
  std::string e(1, E3);
  for (int i = 1; i <= kPackets; ++i) {
    char name[16];
    // Eight hex digits and ".PKT" take 12 characters plus the NUL, within the 16. The names run
    // from 00000001.PKT to 000003e8.PKT.
    std::snprintf(name, sizeof name, "%08x.PKT", i);
    std::string text = "Packet " + std::to_string(i);
    write_bytes(d / ("pack/" + std::string(name)),
                packet_of({message(echomail("ECHO1", text + "\r"))}));
    zip_args.push_back(name);
    expected.push_back(stored_text(text + e));
  }
  write_bytes(d / "in/0000FFFF.FR0", pack(d, zip_args, "big.zip"));
  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  // A failure shows only the start of the output, which may be long with a thousand packets.
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 2000) << r.err;
  EXPECT_EQ(r.err, "");
  // Sorted as strings, not by number, which does no harm as both sides are sorted by the same
  // comparison.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_texts("echo1/MSGS"), expected);
  EXPECT_EQ(work_names(), std::vector<std::string>{});
}

// Keeps a folder's entries from being removed for as long as it lives: by
// its permissions, or, for root, whom they do not stop, by the append-only
// attribute.
class UndeletableFolder {
 public:
  // Check ok() after construction: if neither way works, for instance on a file system without
  // these attributes, nothing has been changed and entries can still be removed.
  explicit UndeletableFolder(const std::string& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      // Removing an entry needs write permission on its folder, not on the file. Read and search
      // stay allowed, so the bundles can still be listed and unpacked.
      ok_ = ::chmod(dir.c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    // The present flags are read first and only one bit is added, as the set call replaces them
    // all. An append-only folder takes new entries but lets none be removed.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_APPEND_FL;
      ok_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      append_only_ = ok_;
    }
    ::close(fd);
  }
  // Lets go even when a test ends early. As a local of the test it is destroyed before the
  // fixture's ScratchDir, whose folder could not be emptied otherwise.
  ~UndeletableFolder() { release(); }
  // A copy's destructor would unlock the folder while the original still counts on the lock.
  UndeletableFolder(const UndeletableFolder&) = delete;
  UndeletableFolder& operator=(const UndeletableFolder&) = delete;
  bool ok() const { return ok_; }
  void release() {
    if (!ok_) return;
    // Cleared before the work is done, so the destructor does nothing after an explicit release.
    ok_ = false;
    if (!append_only_) {
      ::chmod(dir_.c_str(), 0755);
      return;
    }
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_APPEND_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

 private:
  std::string dir_;
  bool ok_ = false;
  // Records which of the two ways was used, as release must undo that same one.
  bool append_only_ = false;
};

// A bundle that stays in FILE would be unpacked again by every run: its
// packets are never tossed while it cannot be deleted, and the run says so
// with its exit code.
TEST_F(ImportE2E, ABundleThatCannotBeDeletedIsNeverTossed) {
  copy_bundles_in();
  // Locked only after the bundles are in place, since without write permission no file could be
  // added either.
  UndeletableFolder in(d / "in");
  if (!in.ok()) GTEST_SKIP() << "cannot keep the FILE folder's entries from being removed here";
  // The second run must look just like the first: nothing stored, and no unpacked packet left in
  // WORK for it to toss.
  for (int run = 1; run <= 2; ++run) {
    auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
    EXPECT_EQ(r.exit_code, 1) << "run " << run << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("Cannot delete " + d / "in/0000FFFF.MO0"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(d / "in/0000FFFF.MO0"));
    EXPECT_EQ(texts("echo1/MSGS"), std::vector<std::string>{}) << "run " << run;
    EXPECT_EQ(texts("dupes/MSGS"), std::vector<std::string>{}) << "run " << run;
    EXPECT_EQ(work_names(), std::vector<std::string>{}) << "run " << run;
  }
  in.release();
  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(texts("echo1/MSGS").size(), 1u);
  // Also shows that the failed runs remembered no MSGID: otherwise the DUPE area would turn these
  // messages away now.
  EXPECT_EQ(texts("dupes/MSGS").size(), 3u) << "both bundles, once";
  EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFFF.MO0"));
  EXPECT_FALSE(std::filesystem::exists(d / "in/00010005.TU1"));
}

// A symbolic link in FILE, WORK or BAD is never followed, moved through or
// written through: the entry is left as it is and reported once.
TEST_F(ImportE2E, SymbolicLinksAreLeftAlone) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    // Left empty when no report of the link itself is checked, as for the dangling link in WORK.
    std::string reported;  // the link named in the report
    std::function<void(const testing::RunResult&)> check;
  };
  // Lies in the scratch folder but is named nowhere in the configuration, so a change there can
  // only have come through a link.
  const std::string outside = d / "outside";
  const std::string e(1, E3);
  auto link = [](const std::string& target, const std::string& at) {
    // A failed ASSERT returns from this lambda only; the setup and the run go on after it.
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  };
  auto is_link_to = [](const std::string& at, const std::string& target) {
    // is_symlink looks at the entry itself and read_symlink only at its target's name, so this
    // works for a dangling link too.
    return std::filesystem::is_symlink(at) && std::filesystem::read_symlink(at) == target;
  };
  auto folder = [](const std::string& dir) {
    std::vector<std::string> names;
    for (auto& f : std::filesystem::directory_iterator(dir))
      names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  Case cases[] = {
      {"a bundle that links to a bundle outside",
       [&] {
         write_bytes(outside + "/b.zip", zip_bundle);
         link(outside + "/b.zip", d / "in/0000FFFF.MO0");
       },
       d / "in/0000FFFF.MO0",
       [&](const testing::RunResult&) {
         EXPECT_TRUE(is_link_to(d / "in/0000FFFF.MO0", outside + "/b.zip"));
         EXPECT_EQ(read_bytes(outside + "/b.zip"), zip_bundle);
         EXPECT_EQ(texts("echo1/MSGS"), std::vector<std::string>{});
         EXPECT_EQ(folder(d / "bad"), std::vector<std::string>{});
       }},
      {"a bundle that links to a file outside that is no archive",
       [&] {
         write_bytes(outside + "/secret", "not for BAD");
         link(outside + "/secret", d / "in/0000FFFF.TU0");
       },
       d / "in/0000FFFF.TU0",
       [&](const testing::RunResult&) {
         EXPECT_TRUE(is_link_to(d / "in/0000FFFF.TU0", outside + "/secret"));
         // If the link were followed, the file would fail to unpack like any bundle that is no
         // archive, and its content would end up in BAD.
         EXPECT_EQ(folder(d / "bad"), std::vector<std::string>{}) << "nothing copied into BAD";
       }},
      {"a link in BAD named like the bundle set aside",
       [&] {
         write_bytes(outside + "/victim", "keep me");
         link(outside + "/victim", d / "bad/0000FFFF.WE0");
         write_bytes(d / "in/0000FFFF.WE0", "no archive");
       },
       d / "bad/0000FFFF.WE0",
       [&](const testing::RunResult& r) {
         EXPECT_EQ(read_bytes(outside + "/victim"), "keep me");
         EXPECT_TRUE(is_link_to(d / "bad/0000FFFF.WE0", outside + "/victim"));
         // The name in BAD is taken by the link, so the last character counts on from WE0 to WE1.
         EXPECT_EQ(read_bytes(d / "bad/0000FFFF.WE1"), "no archive");
         EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFFF.WE0"));
         EXPECT_NE(r.err.find("File 0000FFFF.WE0 has been moved to BAD directory as 0000FFFF.WE1"),
                   std::string::npos)
             << r.err;
       }},
      {"a packet in WORK that links to a packet outside",
       [&] {
         write_bytes(outside + "/p.pkt", packet_of({message(echomail("ECHO1", "Outside\r"))}));
         link(outside + "/p.pkt", d / "work/LINKED.PKT");
       },
       d / "work/LINKED.PKT",
       [&](const testing::RunResult&) {
         EXPECT_TRUE(is_link_to(d / "work/LINKED.PKT", outside + "/p.pkt"));
         EXPECT_TRUE(std::filesystem::exists(outside + "/p.pkt"));
         EXPECT_EQ(texts("echo1/MSGS"), std::vector<std::string>{});
       }},
      {"a dangling link in WORK named like a packet set aside",
       [&] {
         write_bytes(d / "work/STRAY.PKT",
                     packet_of({message(echomail("ECHO1", "Stray\r"))}, packet_header(2, 999, 9)));
         // The target does not exist, so a test that follows links would find the name STRAY.BAD
         // free, and writing to it would create "made" outside.
         link(outside + "/made", d / "work/STRAY.BAD");
       },
       "",
       [&](const testing::RunResult& r) {
         EXPECT_TRUE(is_link_to(d / "work/STRAY.BAD", outside + "/made"));
         EXPECT_FALSE(std::filesystem::exists(outside + "/made"));
         EXPECT_TRUE(std::filesystem::exists(d / "work/STRAY.B00"));
         EXPECT_NE(r.err.find("Packet STRAY.PKT has been set aside as STRAY.B00"),
                   std::string::npos)
             << r.err;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* dir : {"in", "work", "bad", "outside"}) {
      // remove_all deletes links without following them. The bases are not reset between cases, so
      // the empty ECHO1 expected in the fourth case depends on the earlier ones having stored
      // nothing there.
      std::filesystem::remove_all(d / dir);
      std::filesystem::create_directories(d / dir);
    }
    c.setup();
    auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
    EXPECT_EQ(r.exit_code, 2) << "every case reports an error" << r.out << r.err;
    if (!c.reported.empty()) {
      // Counted instead of just searched for, so that a link met at several steps of one run is
      // still reported a single time.
      EXPECT_EQ(occurrences(r.err, "ERROR: " + c.reported + " is a symbolic link, left alone"), 1u)
          << r.err;
    }
    c.check(r);
  }
}

}  // namespace
}  // namespace marlvex
