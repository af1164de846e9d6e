// IMPORT through the real marlvex binary: bundles packed with the real zip
// and arj, unpacked through the archiver adapters, tossed into bases made by
// pcbmsg and checked byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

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

constexpr char E3 = '\xE3';
const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";
const std::string kAdapters = std::string("MARLVEX_ADAPTERS=") + MARLVEX_SOURCE_DIR + "/adapters";

TestMessage message(const std::string& text, const std::string& subject = "Test") {
  TestMessage m;
  m.text = text;
  m.subject = subject;
  return m;
}

bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

// Packs the packet file into the archive with the tool's own command line,
// run in the folder that holds both.
std::string pack(const ScratchDir& d, const std::vector<std::string>& args,
                 const std::string& archive) {
  auto r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()), d / "pack");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_bytes(d / ("pack/" + archive));
}

class ImportE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("zip") || !have("unzip") || !have("arj"))
      GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
    for (const char* dir : {"in", "work", "bad", "pack"})
      std::filesystem::create_directories(d / dir);
    for (const char* base : {"echo1/MSGS", "dupes/MSGS", "net/MATRIX", "lost/LOST"}) {
      std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
      auto r = run_program(kPcbmsg, {"create", d / base}, d.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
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
    to_sysop.to = "Sysop";
    write_bytes(d / "pack/0a000001.pkt",
                packet_of({message(echomail("ECHO1", "First echo\r")),
                           message(echomail("DUPES", "\x01MSGID: 2:280/4 1\rDupe one\r")),
                           message(echomail("DUPES", "\x01MSGID: 2:280/4 2\rDupe two\r")),
                           message(echomail("ELSEWHERE", "Nobody carries this\r")), to_sysop}));
    zip_bundle = pack(d, {"zip", "-q", "-j", "b.zip", "0a000001.pkt"}, "b.zip");
    // From 2:281/10, with arj: bundle name 00010005 (net + 1, node + 5).
    TestMessage from_281 = message(echomail("DUPES", "\x01MSGID: 2:281/10 1\rDupe three\r"));
    from_281.orig_net = 281;
    from_281.orig_node = 10;
    write_bytes(d / "pack/0b000001.pkt", packet_of({from_281}, packet_header(2, 281, 10)));
    arj_bundle = pack(d, {"arj", "a", "-e", "-i", "-y", "b.arj", "0b000001.pkt"}, "b.arj");
  }

  void copy_bundles_in() {
    write_bytes(d / "in/0000FFFF.MO0", zip_bundle);
    write_bytes(d / "in/00010005.TU1", arj_bundle);
  }

  std::vector<std::string> texts(const std::string& base) {
    auto check = run_program(kPcbmsg, {"check", d / base}, d.path());
    EXPECT_EQ(check.exit_code, 0) << base << ": " << check.out << check.err;
    EXPECT_EQ(check.out, "OK\n") << base;
    std::vector<std::string> t;
    for (const auto& m : read_base(d / base)) t.push_back(m.text);
    return t;
  }

  ScratchDir d;
  std::string zip_bundle;
  std::string arj_bundle;
};

TEST_F(ImportE2E, BundlesFromTwoLinksAStrayPacketAndASecondRun) {
  copy_bundles_in();
  std::string stray = packet_of({message(echomail("ECHO1", "Stray\r"))}, packet_header(2, 999, 9));
  write_bytes(d / "work/STRAY.PKT", stray);

  auto r = run_marlvex(d.path(), {"import"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "ERROR: Packet STRAY.PKT comes from 2:999/9, which is no link node!\n\a"
            "Packet STRAY.PKT has been set aside as STRAY.BAD\n\a");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no control sequences without a terminal";
  EXPECT_NE(r.out.find("Import...\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nLostMail/Duplicates :      1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nNetMail - MATRIX    :      1\n"), std::string::npos) << r.out;

  std::string e = std::string(1, E3);
  EXPECT_EQ(texts("echo1/MSGS"), std::vector<std::string>{stored_text("First echo" + e)});
  EXPECT_EQ(texts("dupes/MSGS"),
            (std::vector<std::string>{stored_text("Dupe one" + e), stored_text("Dupe two" + e),
                                      stored_text("Dupe three" + e)}));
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
  EXPECT_EQ(work, std::vector<std::string>{"STRAY.BAD"});
  std::string log = read_bytes(d / "MARLVEX.LOG");
  for (const char* entry : {"UNZIP    : 0000FFFF.MO0", "UNARJ    : 00010005.TU1",
                            "Packet   : 0a000001.pkt", "Packet   : 0b000001.pkt"})
    EXPECT_NE(log.find(std::string("\r\n             ") + entry), std::string::npos) << entry;
  EXPECT_NE(log.find(" Normal exit"), std::string::npos);
  EXPECT_EQ(read_bytes(d / "dupes/MSGS.DUP").size(), 4u * 51);
  EXPECT_TRUE(std::filesystem::exists(d / "MARLVEX.CNF"));

  // The same bundles once more: the DUPE area turns every message away.
  copy_bundles_in();
  r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(texts("dupes/MSGS").size(), 3u);
  EXPECT_EQ(texts("echo1/MSGS").size(), 2u) << "no duplicate checking there";
  std::string dup = "DUPLICATE - AREA: DUPES" + e;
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
  const std::string nul(1, '\0');
  const std::string fixed = testing::packed(TestMessage{}).substr(0, 14);
  const std::string fields = "07 Mar 94  09:05:11" + nul + "Sysop" + nul + "Joe Sender" + nul;
  const std::string slips =
      packet_header(2, 280, 4) + testing::packed(message(echomail("ECHO1", "One\r"))) + nul +
      fixed + fields + "No text" + nul + fixed + fields + std::string(72, 'S') +
      echomail("ECHO1", "Two\r") + nul + testing::packed(message(echomail("ECHO1", "Three\r"))) +
      std::string(300, '\x1A');
  write_bytes(d / "work/0c000001.pkt", slips);
  const std::string lost_sync = packet_header(2, 280, 4) +
                                testing::packed(message(echomail("DUPES", "Before\r"))) +
                                "damaged" + nul + "message" + nul + std::string(2, '\0');
  write_bytes(d / "work/0d000001.pkt", lost_sync);

  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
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
  EXPECT_EQ(echo[1].header.subject, std::string(25, 'S'));
  EXPECT_EQ(echo[1].header.to, "SYSOP" + std::string(20, ' '));
  EXPECT_EQ(texts("net/MATRIX"), std::vector<std::string>{stored_text("FROM: (2:280/4.0)" + e)});
  auto net = read_base(d / "net/MATRIX");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].header.subject, "No text" + std::string(18, ' '));
  EXPECT_EQ(texts("dupes/MSGS"), std::vector<std::string>{stored_text("Before" + e)});
  EXPECT_EQ(texts("lost/LOST"), std::vector<std::string>{});

  std::vector<std::string> work;
  for (auto& f : std::filesystem::directory_iterator(d / "work"))
    work.push_back(f.path().filename().string());
  EXPECT_EQ(work, std::vector<std::string>{"0d000001.BAD"});
  EXPECT_EQ(read_bytes(d / "work/0d000001.BAD"), lost_sync);
}

TEST_F(ImportE2E, BundleThatIsNoArchiveGoesToBad) {
  write_bytes(d / "in/0000FFFF.WE0", "this is not a zip file");
  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("ERROR: Called program has returned exit code "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("File 0000FFFF.WE0 has been moved to BAD directory"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFFF.WE0"));
  EXPECT_EQ(read_bytes(d / "bad/0000FFFF.WE0"), "this is not a zip file");
  EXPECT_NE(r.out.find("No packets to import!"), std::string::npos);
}

}  // namespace
}  // namespace marlvex
