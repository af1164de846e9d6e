// A write that fails (a full disk, here a file-size limit that makes every
// write past it fail with EFBIG) is never taken for success: the real binary
// ends with exit code 1 and "Cannot write to " and the path, the packet it
// was tossing stays in WORK, every base is left as its numbers count it,
// and a later run with room stores every message exactly once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "outbound/packets.h"
#include "import/packet_builder.h"
#include "support/limited_run.h"
#include "util/bytes.h"
#include "util/format.h"

namespace marlvex {
namespace {

using testing::ChildLimits;
using testing::echomail;
using testing::packet_of;
using testing::read_base;
using testing::read_bytes;
using testing::run_marlvex;
using testing::run_marlvex_limited;
using testing::run_program;
using testing::ScratchDir;
using testing::TestMessage;
using testing::write_bytes;

const std::string kPcbmsg = PCBMSG_BINARY;

bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

// What the console shows for a write that the limit stopped.
std::string cannot_write(const std::string& path) {
  return "Cannot write to " + path + "\n\a" + std::strerror(EFBIG) + "\n";
}

// The numbers of the messages in a base, in index order, from the marker
// "Message <n> " of each text; the base must pass pcbmsg check.
std::vector<int> markers(const std::string& dir, const std::string& base) {
  auto check = run_program(kPcbmsg, {"check", dir + "/" + base}, dir);
  EXPECT_EQ(check.exit_code, 0) << base << ": " << check.out << check.err;
  EXPECT_EQ(check.out, "OK\n") << base;
  std::vector<int> found;
  static const std::regex marker("Message ([0-9]+) ");
  for (const auto& m : read_base(dir + "/" + base)) {
    std::smatch match;
    if (std::regex_search(m.text, match, marker)) found.push_back(std::stoi(match[1]));
  }
  return found;
}

// ---------------------------------------------------------------------------
// IMPORT: one packet of 300 messages for ECHO1, ECHO2, the DUPE area DUPES
// and an area nobody carries (lost mail), interleaved.

struct Feed {
  std::string packet;
  std::map<std::string, std::vector<int>> expected;  // base -> message numbers
};

Feed feed() {
  Feed f;
  std::vector<TestMessage> messages;
  const std::string filler(50, 'x');
  for (int i = 1; i <= 300; ++i) {
    // Of every ten: five for ECHO1, two each for ECHO2 and DUPES, one lost.
    static const char* const kTags[10] = {"ECHO1", "DUPES", "ECHO1", "ECHO2", "DUPES",
                                          "ECHO1", "ECHO2", "ECHO1", "ECHO1", "NOWHERE"};
    const std::string tag = kTags[i % 10];
    const std::string base = tag == "NOWHERE" ? "lost/LOST"
                             : tag == "ECHO1" ? "echo1/MSGS"
                             : tag == "ECHO2" ? "echo2/MSGS"
                                              : "dupes/MSGS";
    TestMessage m;
    m.subject = util::format("Number %d", i);
    m.text =
        echomail(tag, util::format("\x01MSGID: 2:280/4 %08x\rMessage %d ", i, i) + filler + "\r");
    messages.push_back(m);
    f.expected[base].push_back(i);
  }
  f.packet = packet_of(messages);
  return f;
}

const std::string kPacketName = "work/0a000001.PKT";

const Feed& the_feed() {
  static const Feed f = feed();
  return f;
}

// An installation with the feed's packet in WORK; config holds the lines
// before the AREA lines.
struct ImportInstallation {
  explicit ImportInstallation(const std::string& config = "DUPE_CHECK 50\n") {
    for (const char* dir : {"in", "work", "bad"}) std::filesystem::create_directories(d / dir);
    for (const char* base : {"echo1/MSGS", "echo2/MSGS", "dupes/MSGS", "net/MATRIX", "lost/LOST"}) {
      std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
      auto r = run_program(kPcbmsg, {"create", d / base}, d.path());
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    write_bytes(d / "MARLVEX.CFG",
                "ORIGIN 2:280/5\nNETWORK ON\nFILE " + d / "in" + "\nWORK " + d / "work" + "\nBAD " +
                    d / "bad" + "\nNET_MAIL " + d / "net" + "\nLOST_MAIL " + d / "lost" + "\n" +
                    config + "AREA 1 ECHO1 " + d / "echo1" + "\nAREA 2 ECHO2 " + d / "echo2" +
                    "\nAREA 3 DUPES " + d / "dupes" + " DUPE\nNODE 2:280/4 1-3\n");
    write_bytes(d / kPacketName, the_feed().packet);
  }

  // Every base sound and holding exactly the messages of the feed's base, or
  // none at all (each cut back to its base header) when empty is set.
  void expect_bases(bool empty) {
    for (const auto& [base, numbers] : the_feed().expected) {
      EXPECT_EQ(markers(d.path(), base), empty ? std::vector<int>{} : numbers) << base;
      if (empty) {
        EXPECT_EQ(std::filesystem::file_size(d / base), 128u) << base;
      }
    }
  }
  bool packet_in_work() { return read_bytes(d / kPacketName) == the_feed().packet; }

  ScratchDir d;
};

struct FailureCase {
  const char* what;
  rlim_t limit;
  const char* config;  // the lines before the AREA lines
  // Makes what the limit stops; the path that the failure names.
  std::string (*prepare)(const ScratchDir& d);
};

std::string conference_base(const ScratchDir& d) { return d / "echo1/MSGS"; }

// DUPE_CHECK 9999 makes a duplicate file of 40,000 bytes.
std::string duplicate_list(const ScratchDir& d) { return d / "dupes/MSGS.DUP"; }

// A state file that holds 2,000 records (64,000 bytes) of areas no longer
// configured: every rewrite keeps them.
std::string big_state_file(const ScratchDir& d) {
  std::string cnf;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> rec(32, 0);
    util::put_text(rec, 0, 20, util::format("OLD%05d", i), 0);
    util::put_le32(rec, 20, 7);
    cnf.append(rec.begin(), rec.end());
  }
  write_bytes(d / "MARLVEX.CNF", cnf);
  return "MARLVEX.CNF";
}

// Every message takes two blocks: ECHO1 grows to 38,528 bytes, ECHO2 and
// DUPES to 15,488, the lost-mail base to 7,808; the log and the console
// stay far below.
constexpr rlim_t kRoomForTheBases = 39200;

TEST(FailedImport, RunEndsKeepsThePacketAndTheNextRunStoresEveryMessageOnce) {
  const FailureCase cases[] = {
      {"a conference base", 32 * 1024, "DUPE_CHECK 50\n", conference_base},
      {"a duplicate list", kRoomForTheBases, "DUPE_CHECK 9999\n", duplicate_list},
      {"the state file", kRoomForTheBases, "DUPE_CHECK 50\n", big_state_file},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ImportInstallation in(c.config);
    const std::string failing = c.prepare(in.d);
    const std::string cnf_before = read_bytes(in.d / "MARLVEX.CNF");

    auto r = run_marlvex_limited(in.d.path(), {"IMPORT"}, ChildLimits{c.limit, {}});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(cannot_write(failing)), std::string::npos) << r.err;
    EXPECT_TRUE(in.packet_in_work());
    in.expect_bases(true);
    EXPECT_EQ(read_bytes(in.d / "MARLVEX.CNF"), cnf_before);
    EXPECT_EQ(read_bytes(in.d / "MARLVEX.LOG").find("Normal exit"), std::string::npos);
    for (const auto& e : std::filesystem::recursive_directory_iterator(in.d.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    r = run_marlvex(in.d.path(), {"IMPORT"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(in.d / kPacketName));
    in.expect_bases(false);
  }
}

TEST(FailedImport, LogThatCannotBeWrittenIsReportedOnceAndEndsNothing) {
  ImportInstallation in;
  const std::string old_log(kRoomForTheBases, 'L');
  write_bytes(in.d / "MARLVEX.LOG", old_log);
  auto r = run_marlvex_limited(in.d.path(), {"IMPORT"}, ChildLimits{kRoomForTheBases, {}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, cannot_write("MARLVEX.LOG"));
  EXPECT_FALSE(std::filesystem::exists(in.d / kPacketName));
  in.expect_bases(false);
  EXPECT_EQ(read_bytes(in.d / "MARLVEX.LOG"), old_log);
}

// A packet that reaches 33 areas: the first base is closed (its numbers
// written) to make room while the packet is still being tossed. Its message
// waits in the stream's buffer, and the base has no room for it.
TEST(FailedImport, BaseClosedMidPacketGetsNoNumbersForAMessageNotOnDisk) {
  constexpr int kAreas = 33;
  ScratchDir d;
  std::string config = "ORIGIN 2:280/5\nNETWORK ON\nFILE " + d / "in" + "\nWORK " + d / "work" +
                       "\nNET_MAIL " + d / "net" + "\nLOST_MAIL " + d / "lost" + "\n";
  std::vector<TestMessage> messages;
  for (int a = 1; a <= kAreas; ++a) {
    config += util::format("AREA %d A%d ", a, a) + d / util::format("a%d", a) + "\n";
    TestMessage m;
    m.text = echomail(util::format("A%d", a), util::format("Message %d \r", a));
    messages.push_back(m);
  }
  write_bytes(d / "MARLVEX.CFG", config + "NODE 2:280/4 1-33\n");
  std::filesystem::create_directories(d / "work");
  for (std::string base : {std::string("net/MATRIX"), std::string("lost/LOST")}) {
    std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
    ASSERT_EQ(run_program(kPcbmsg, {"create", d / base}, d.path()).exit_code, 0);
  }
  for (int a = 1; a <= kAreas; ++a) {
    std::filesystem::create_directories(d / util::format("a%d", a));
    ASSERT_EQ(run_program(kPcbmsg, {"create", d / util::format("a%d/MSGS", a)}, d.path()).exit_code,
              0);
  }
  ASSERT_EQ(run_program(kPcbmsg, {"post", d / "a1/MSGS"}, d.path(), {},
                        "Message 0 " + std::string(16000, 'o') + "\n")
                .exit_code,
            0);
  const std::string packet = packet_of(messages);
  write_bytes(d / kPacketName, packet);
  const rlim_t limit = std::filesystem::file_size(d / "a1/MSGS") + 64;

  auto r = run_marlvex_limited(d.path(), {"IMPORT"}, ChildLimits{limit, {}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(cannot_write(d / "a1/MSGS")), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(d / kPacketName), packet);
  EXPECT_EQ(markers(d.path(), "a1/MSGS"), std::vector<int>{0});
  for (int a = 2; a <= kAreas; ++a)
    EXPECT_EQ(markers(d.path(), util::format("a%d/MSGS", a)), std::vector<int>{}) << a;

  r = run_marlvex(d.path(), {"IMPORT"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(markers(d.path(), "a1/MSGS"), (std::vector<int>{0, 1}));
  for (int a = 2; a <= kAreas; ++a)
    EXPECT_EQ(markers(d.path(), util::format("a%d/MSGS", a)), std::vector<int>{a}) << a;
}

// ---------------------------------------------------------------------------
// EXPORT: the messages of one conference for the link 2:280/2, zipped, with a
// BinkleyTerm flow file.

class FailedExport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("zip") || !have("unzip"))
      GTEST_FAIL() << "zip and unzip are needed (apt-get install zip unzip)";
    for (const char* dir : {"out", "in", "work", "bbs/one", "bbs/net", "bbs/lost"})
      std::filesystem::create_directories(d / dir);
    write_bytes(d / "MARLVEX.CFG", "ORIGIN 2:280/1\nINTERFACE BINKLEY\nNET_MAIL " + d / "bbs/net" +
                                       "\nLOST_MAIL " + d / "bbs/lost" + "\nPACKET " + d / "out" +
                                       "\nFILE " + d / "in" + "\nWORK " + d / "work" +
                                       "\nAREA 1 ECHO.ONE " + d / "bbs/one" + "\nNODE 2:280/2 1\n");
    for (const char* b : {"bbs/one/MSGS", "bbs/net/MATRIX", "bbs/lost/LOST"})
      pcbmsg({"create", d / b});
  }
  void pcbmsg(const std::vector<std::string>& args, const std::string& input = "") {
    auto r = run_program(kPcbmsg, args, d.path(), {}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Posts messages "Subject 1" to "Subject n", each with a text of that size.
  void post(int n, std::size_t size) {
    for (int i = 1; i <= n; ++i)
      pcbmsg({"post", d / "bbs/one/MSGS", "--subject", util::format("Subject %d", i)},
             std::string(size, 'a' + i % 26) + "\n");
  }
  // The subjects of the messages in the bundles that the flow file's lines
  // from the given offset name.
  std::vector<std::string> sent(std::size_t from) {
    std::string flow = read_bytes(d / "out/01180002.flo").substr(from);
    std::vector<std::string> subjects;
    static const std::regex line("\\^([^\r\n]*)\r\n");
    for (auto it = std::sregex_iterator(flow.begin(), flow.end(), line);
         it != std::sregex_iterator(); ++it) {
      const std::string x = d / "x";
      std::filesystem::remove_all(x);
      std::filesystem::create_directories(x);
      auto r = run_program("unzip", {"-o", "-qq", (*it)[1], "-d", x}, d.path());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      for (auto& e : std::filesystem::directory_iterator(x)) {
        std::string pkt = read_bytes(e.path().string());
        std::vector<std::uint8_t> b(pkt.begin(), pkt.end());
        for (std::size_t pos = outbound::kPacketHeaderSize; pos + 2 < b.size();) {
          std::size_t used = 0;
          auto m = outbound::decode_packed_message(util::Bytes(b).subspan(pos), &used);
          if (!m) break;
          subjects.push_back(m->subject);
          pos = pkt.find('\0', pos + used) + 1;
        }
      }
    }
    return subjects;
  }
  std::vector<std::string> subjects(int n) {
    std::vector<std::string> s;
    for (int i = 1; i <= n; ++i) s.push_back(util::format("Subject %d", i));
    return s;
  }
  std::set<std::string> packets_and_temporaries() {
    std::set<std::string> found;
    for (auto& e : std::filesystem::directory_iterator(d / "out")) {
      std::string name = e.path().filename().string();
      if (std::regex_search(name, std::regex("\\.(PKT|tmp)$", std::regex::icase)))
        found.insert(name);
    }
    return found;
  }

  ScratchDir d;
};

TEST_F(FailedExport, PacketThatCannotBeWrittenLeavesThePointersForTheNextRun) {
  post(40, 1000);  // a packet of some 42 KB
  auto r = run_marlvex_limited(d.path(), {"EXPORT"}, ChildLimits{32 * 1024, {}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("Cannot write to " + d / "out" + "/[0-9a-f]{8}\\.PKT\n\a" +
                        std::strerror(EFBIG) + "\n")))
      << r.err;
  EXPECT_EQ(packets_and_temporaries(), std::set<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(d / "out/01180002.flo"));
  EXPECT_EQ(read_bytes(d / "MARLVEX.CNF"), "") << "no pointer moved";

  r = run_marlvex(d.path(), {"EXPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(sent(0), subjects(40));
}

TEST_F(FailedExport, FlowFileThatCannotBeWrittenStaysAsItWas) {
  std::string old_flow;
  while (old_flow.size() < 40 * 1024) old_flow += "^/srv/ftn/elsewhere/0000ffff.MO0\r\n";
  write_bytes(d / "out/01180002.flo", old_flow);
  post(2, 100);
  auto r = run_marlvex_limited(d.path(), {"EXPORT"}, ChildLimits{32 * 1024, {}});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(cannot_write(d / "out/01180002.flo")), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(d / "out/01180002.flo"), old_flow);
  // The export was committed: its pointers moved, and the bundle waits
  // beside the packet's record for the next run to hand it over.
  EXPECT_NE(read_bytes(d / "MARLVEX.CNF"), "");
  EXPECT_EQ(packets_and_temporaries(), std::set<std::string>{});

  r = run_marlvex(d.path(), {"EXPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(sent(old_flow.size()), subjects(2)) << "one new line, each message once";
}

}  // namespace
}  // namespace marlvex
