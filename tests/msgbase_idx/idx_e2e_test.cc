// The real marlvex binary on bases that pcbmsg made with an .IDX: IMPORT and
// TOSS keep both indexes in step (pcbmsg check stays clean), and EXPORT
// reads a base that has the .IDX alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "import/packet_builder.h"
#include "msgbase/idx_format.h"
#include "msgbase/inbound_message.h"
#include "support/run_binary.h"

namespace marlvex {
namespace {

using testing::echomail;
using testing::packet_of;
using testing::read_bytes;
using testing::run_marlvex;
using testing::run_program;
using testing::ScratchDir;
using testing::TestMessage;
using testing::write_bytes;

// Environment entry handed to each marlvex run below; it names the adapters folder of the source
// tree, so the scratch folder needs no copy of it.
const std::string kAdapters = std::string("MARLVEX_ADAPTERS=") + MARLVEX_SOURCE_DIR + "/adapters";

// The text and the attribute are all that differs from a default TestMessage; a caller that needs
// another addressee sets the field on the result.
TestMessage message(const std::string& text, std::uint16_t attribute = 0) {
  TestMessage m;
  m.text = text;
  m.attribute = attribute;
  return m;
}

// command -v is built into the shell, so it has to go through sh -c; it exits with 0 only when the
// tool is found. The name goes into the command unquoted, so pass plain names only.
bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

// gtest makes a new fixture object for each test, so each one starts with its own scratch folder,
// four empty bases and no export pointer left by another test.
class IdxE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are the folders the configuration names for packets; those of the bases are made in
    // the loop below.
    for (const char* dir : {"in", "work", "bad", "out"})
      std::filesystem::create_directories(d / dir);
    // ECHO2 has the .IDX alone, the others both indexes.
    const std::pair<const char*, const char*> bases[] = {{"echo1/MSGS", "--idx"},
                                                         {"echo2/MSGS", "--no-ndx"},
                                                         {"net/MATRIX", "--idx"},
                                                         {"lost/LOST", "--idx"}};
    // The folder must exist before pcbmsg writes into it. A failed ASSERT in SetUp also keeps the
    // test body from running, so no test works on half a setup.
    for (const auto& [base, option] : bases) {
      std::filesystem::create_directories(std::filesystem::path(d / base).parent_path());
      auto r = run_program(PCBMSG_BINARY, {"create", d / base, option}, d.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Areas 1 and 2 both go to node 2:280/4. ELSEWHERE, used in the packets, has no AREA line on
    // purpose, so its mail must end up in the LOST_MAIL base.
    write_bytes(d / "MARLVEX.CFG",
                "ORIGIN 2:280/5\n"
                "FILE " +
                    d / "in" + "\n" + "WORK " + d / "work" + "\n" + "BAD " + d / "bad" + "\n" +
                    "PACKET " + d / "out" + "\n" + "NET_MAIL " + d / "net" + "\n" + "LOST_MAIL " +
                    d / "lost" + "\n" +
                    "NETWORK ON\n"
                    "AREA 1 ECHO1 " +
                    d / "echo1" + "\n" + "AREA 2 ECHO2 " + d / "echo2" + "\n" +
                    "NODE 2:280/4 1,2\n"
                    "COMPRESS ZIP\n");
  }

  // pcbmsg check on the base, and the number of records of its .IDX.
  std::size_t checked_records(const std::string& base) {
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // division would hide a partial record at the end, so the count means something only together
    // with the clean check before it.
    auto r = run_program(PCBMSG_BINARY, {"check", d / base}, d.path());
    EXPECT_EQ(r.out, "OK\n") << base << ": " << r.err;
    EXPECT_EQ(r.exit_code, 0) << base;
    return read_bytes(d / (base + ".IDX")).size() / msgbase::kIdxRecordSize;
  }

  ScratchDir d;
};

TEST_F(IdxE2E, ImportAndTossKeepBothIndexesInStep) {
  // It has no echomail area in its text, which makes it netmail: it is the one record expected in
  // net/MATRIX.
  TestMessage to_sysop = message("Hello from 280/4\r", msgbase::kAttributePrivate);
  to_sysop.to = "Sysop";
  write_bytes(d / "work/0a000001.pkt",
              packet_of({message(echomail("ECHO1", "First echo\r")),
                         message(echomail("ECHO2", "Into the IDX alone\r")),
                         message(echomail("ECHO1", "Second echo\r"), msgbase::kAttributePrivate),
                         message(echomail("ELSEWHERE", "Nobody carries this\r")), to_sysop}));
  auto r = run_marlvex(d.path(), {"IMPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(checked_records("echo1/MSGS"), 2u);
  EXPECT_EQ(checked_records("echo2/MSGS"), 1u);
  EXPECT_EQ(checked_records("lost/LOST"), 1u);
  EXPECT_EQ(checked_records("net/MATRIX"), 1u);
  // A base without an .NDX must stay that way: the import may not create one on the side.
  EXPECT_FALSE(std::filesystem::exists(d / "echo2/MSGS.NDX"));
  const std::string idx = read_bytes(d / "echo1/MSGS.IDX");
  // Records follow the order of the packet: the first echo is public and has a blank, the second,
  // one record further on, is private and has a star.
  EXPECT_EQ(idx[msgbase::kIdxStatus.offset], ' ');
  EXPECT_EQ(idx[msgbase::kIdxRecordSize + msgbase::kIdxStatus.offset], '*');

  // The skip comes after the IMPORT checks, so those still count on a machine without zip.
  if (!have("zip")) GTEST_SKIP() << "TOSS packs its export with zip";
  write_bytes(d / "work/0a000002.pkt", packet_of({message(echomail("ECHO2", "Tossed\r")),
                                                  message(echomail("ECHO1", "Tossed too\r")),
                                                  message(echomail("ELSEWHERE", "Lost again\r"))}));
  r = run_marlvex(d.path(), {"TOSS"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Each echo and the lost base grew by one record, from 2, 1 and 1 to 3, 2 and 2; the packet had
  // no netmail, so that base stays at 1.
  EXPECT_EQ(checked_records("echo1/MSGS"), 3u);
  EXPECT_EQ(checked_records("echo2/MSGS"), 2u);
  EXPECT_EQ(checked_records("lost/LOST"), 2u);
  EXPECT_EQ(checked_records("net/MATRIX"), 1u);
}

TEST_F(IdxE2E, ExportReadsABaseWithTheIdxAlone) {
  if (!have("zip") || !have("unzip")) GTEST_SKIP() << "zip and unzip are needed";
  auto r = run_program(PCBMSG_BINARY,
                       {"post", d / "echo2/MSGS", "--from", "Jane Doe", "--subject", "Out"},
                       d.path(), {}, "Hello over the IDX\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  r = run_marlvex(d.path(), {"EXPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ECHO2               :  2:280/4  ->         1"), std::string::npos) << r.out;
  std::vector<std::string> bundles;
  for (const auto& e : std::filesystem::directory_iterator(d / "out"))
    bundles.push_back(e.path().string());
  // ASSERT, since bundles[0] is used next and must exist.
  ASSERT_EQ(bundles.size(), 1u);
  // With -p unzip writes the contents to its output, so the raw packet can be searched for the
  // text and the area line.
  const auto packet = run_program("unzip", {"-p", bundles[0]}, d.path());
  EXPECT_NE(packet.out.find("Hello over the IDX"), std::string::npos);
  EXPECT_NE(packet.out.find("AREA:ECHO2"), std::string::npos);

  // The export pointer went past the message: the next export finds nothing new.
  r = run_marlvex(d.path(), {"EXPORT"}, {kAdapters});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ECHO2               : \n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace marlvex
