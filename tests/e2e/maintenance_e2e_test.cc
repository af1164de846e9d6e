// LIST, SET and STAT through the real binary on a small installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "msgbase/base_format.h"
#include "support/run_binary.h"
#include "util/bytes.h"

namespace marlvex {
namespace {

using testing::read_bytes;
using testing::run_marlvex;
using testing::ScratchDir;
using testing::write_bytes;

// A base whose header says high and low; the index is not looked at by SET.
void make_base(const std::string& msgs, std::int32_t high, std::int32_t low) {
  // The third value counts the numbers from low to high inclusive: 500 and 1 give 500, 20 and 5
  // give 16.
  auto block = msgbase::encode_msg_base_header({high, low, high - low + 1});
  write_bytes(msgs, std::string(block.begin(), block.end()));
  write_bytes(msgs + ".NDX", "");
}

// A fresh installation with two echo areas, net mail and lost mail. The base files must sit where
// the configuration points: MSGS in an area's folder, MATRIX in the NET_MAIL folder and LOST in
// the LOST_MAIL folder. The high numbers 500, 20, 7 and 3 are what the TOP expectations below are
// worked out from.
struct Install {
  ScratchDir dir;
  Install() {
    write_bytes(dir / "MARLVEX.CFG",
                "ORIGIN 2:280/1\nNET_MAIL " + dir.path() + "/net\nLOST_MAIL " + dir.path() +
                    "/lost\nAREA 1 ECHO1 " + dir.path() + "/echo1\nAREA 2 ECHO2 " + dir.path() +
                    "/echo2\nNODE 2:280/2 1,2\n");
    make_base(dir / "echo1/MSGS", 500, 1);
    make_base(dir / "echo2/MSGS", 20, 5);
    make_base(dir / "net/MATRIX", 7, 1);
    make_base(dir / "lost/LOST", 3, 1);
  }
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  std::string list() {
    auto r = run_marlvex(dir.path(), {"LIST", "ALL"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

// Reads the state file as 32-byte records: the area name in bytes 0 to 19, then the pointer as a
// signed little-endian number at 20. An incomplete record at the end is skipped. -12345 means that
// no record has this name, which keeps a missing record apart from a stored 0.
std::int32_t pointer_of(const std::string& cnf, const std::string& name) {
  std::vector<std::uint8_t> b(cnf.begin(), cnf.end());
  for (std::size_t off = 0; off + 32 <= b.size(); off += 32)
    if (util::get_text(b, off, 20) == name) return util::get_le32s(b, off + 20);
  return -12345;
}

// LIST shows the stored pointer minus one, so an area that has never been set appears as -1.
// Listing adds no records to the state file.
TEST(Maintenance, FreshInstallationListsEveryAreaAndLeavesEmptyStateFile) {
  Install in;
  std::string out = in.list();
  EXPECT_NE(out.find("    1       ECHO1                         -1      In/Out\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("    0       LOST_MAIL                     -1      In\n"), std::string::npos);
  EXPECT_EQ(read_bytes(in.dir / "MARLVEX.CNF"), "");
  EXPECT_NE(read_bytes(in.dir / "MARLVEX.LOG").find("Normal exit"), std::string::npos);
}

// The steps share one installation and run in order, each starting from the pointer the one before
// it left. The file holds one more than the number shown: TOP shows 500 and stores 501. After
// that, -10 gives 490, -600 would fall below zero and stops at 0, and 900 is cut to the high
// number 500.
TEST(Maintenance, SetTopNumbersAndCountingBack) {
  Install in;
  struct Step {
    std::vector<std::string> args;
    const char* area;
    std::int32_t pointer;
    const char* shown;
  } steps[] = {
      {{"set", "echo1", "top"}, "ECHO1", 501, "ECHO1               : Last read pointer is SET to 500\n"},
      {{"SET", "ECHO1", "-10"}, "ECHO1", 491, "Last read pointer is SET to 490\n"},
      {{"SET", "ECHO1", "-600"}, "ECHO1", 1, "Last read pointer is SET to 0\n"},
      {{"SET", "ECHO1", "900"}, "ECHO1", 501, "Last read pointer is SET to 500\n"},
      {{"SET", "ECHO2", "7"}, "ECHO2", 8, "Last read pointer is SET to 7\n"},
  };
  for (const auto& s : steps) {
    auto r = run_marlvex(in.dir.path(), s.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(s.shown), std::string::npos) << r.out;
    EXPECT_EQ(pointer_of(read_bytes(in.dir / "MARLVEX.CNF"), s.area), s.pointer) << s.args[2];
  }
  EXPECT_EQ(read_bytes(in.dir / "MARLVEX.LOG").find("Normal exit"), std::string::npos)
      << "SET ends without the closing line";
}

// The stored values are the high numbers 20 and 7 plus one. LOST_MAIL does get a record, since 0
// is found rather than the -12345 of a missing one, but its pointer stays unset and no line is
// printed for it.
TEST(Maintenance, SetAllTopLeavesLostMailAlone) {
  Install in;
  auto r = run_marlvex(in.dir.path(), {"SET", "ALL", "TOP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string cnf = read_bytes(in.dir / "MARLVEX.CNF");
  EXPECT_EQ(pointer_of(cnf, "ECHO1"), 501);
  EXPECT_EQ(pointer_of(cnf, "ECHO2"), 21);
  EXPECT_EQ(pointer_of(cnf, "NET_MAIL"), 8);
  EXPECT_EQ(pointer_of(cnf, "LOST_MAIL"), 0);
  EXPECT_EQ(r.out.find("LOST_MAIL"), std::string::npos);
}

// The SET message ends with one more newline than the LIST message, and both are compared exactly.
// For the missing base just the first line is compared.
TEST(Maintenance, UnknownAreaAndMissingBaseAreFatal) {
  Install in;
  auto r = run_marlvex(in.dir.path(), {"SET", "NOPE", "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: Unknown area NOPE in SET command!\n\n\a");
  r = run_marlvex(in.dir.path(), {"LIST", "NOPE"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "ERROR: Unknown area NOPE in LIST command!\n\a");
  std::filesystem::remove(in.dir / "echo2/MSGS");
  r = run_marlvex(in.dir.path(), {"SET", "ECHO2", "TOP"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Cannot open " + in.dir.path() + "/echo2/MSGS\n", 0), 0u) << r.err;
}

// A base that cannot be opened is named as configured; a DOS path is
// followed by the host path that was tried, or by the drive that has no
// mapping, on the console and in the log.
TEST(Maintenance, MissingBaseNamesTheHostPathOfADosPath) {
  struct Case {
    const char* name;
    std::string area_path;  // as configured, "@" for the installation folder
    std::vector<std::string> env;
    std::string first;  // the system's line
    std::string note;   // the next line, empty when there is none
  } cases[] = {
      {"mapped drive", "C:\\PCB\\ECHO2", {"MARLVEX_DRIVE_C=@/c"}, "Cannot open C:\\PCB\\ECHO2\\MSGS",
       "Host path: @/c/PCB/ECHO2/MSGS"},
      {"drive without mapping", "D:\\PCB\\ECHO2", {}, "Cannot open D:\\PCB\\ECHO2\\MSGS",
       "MARLVEX_DRIVE_D is not set"},
      {"host folder", "@/echo2", {}, "Cannot open @/echo2/MSGS", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    // Puts the installation folder in place of each "@", since its path is not known until the
    // Install exists. The search restarts at the front after every replacement, so the folder's
    // own path must not contain "@" or the loop would not end.
    const auto at = [&](std::string text) {
      for (std::size_t p; (p = text.find('@')) != std::string::npos;)
        text.replace(p, 1, in.dir.path());
      return text;
    };
    // Replaces the configuration written by Install with one whose only echo area is ECHO2, at the
    // path under test.
    write_bytes(in.dir / "MARLVEX.CFG", "ORIGIN 2:280/1\nNET_MAIL " + in.dir.path() +
                                            "/net\nLOST_MAIL " + in.dir.path() +
                                            "/lost\nAREA 2 ECHO2 " + at(c.area_path) +
                                            "\nNODE 2:280/2 2\n");
    // The mapped folder exists, so in the drive C case it is the base file itself that is missing.
    // The removal below does the same for the host folder case.
    std::filesystem::create_directories(in.dir / "c/PCB/ECHO2");
    std::filesystem::remove(in.dir / "echo2/MSGS");
    std::vector<std::string> env;
    for (const std::string& e : c.env) env.push_back(at(e));
    // The expected note about drive D holds only if the environment the tests were started in does
    // not map that drive.
    if (c.env.empty()) {
      ASSERT_EQ(std::getenv("MARLVEX_DRIVE_D"), nullptr);
    }
    auto r = run_marlvex(in.dir.path(), {"SET", "ECHO2", "TOP"}, env);
    EXPECT_EQ(r.exit_code, 1);
    // On the console the note comes after the bell and before the system's error text. In the log
    // it is an indented line of its own, directly below the first.
    const std::string note = c.note.empty() ? "" : at(c.note) + "\n";
    EXPECT_EQ(r.err, at(c.first) + "\n\a" + note + "No such file or directory\n");
    const std::string log = read_bytes(in.dir / "MARLVEX.LOG");
    const std::string logged = "\r\n             " + at(c.first) +
                               (c.note.empty() ? "" : "\r\n             " + at(c.note));
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    if (c.note.empty()) {
      EXPECT_EQ(log.find("Host path"), std::string::npos) << log;
      EXPECT_EQ(log.find("is not set"), std::string::npos) << log;
    }
  }
}

// The value is checked before the area: even the unknown area NOPE gets the message about the
// value. The message repeats the value in upper case, so "12x" comes back as "12X".
TEST(Maintenance, SetRefusesAValueThatIsNeitherTopNorANumber) {
  Install in;
  // Gives the state file a record first, so that the byte comparison after every refused SET has
  // contents to protect.
  ASSERT_EQ(run_marlvex(in.dir.path(), {"SET", "ECHO1", "490"}).exit_code, 0);
  const std::string cnf = read_bytes(in.dir / "MARLVEX.CNF");
  for (const char* value : {"TOPP", "abc", "12x", "-", "+", "1 2", ""}) {
    SCOPED_TRACE(value);
    for (const char* area : {"ECHO1", "ALL", "NOPE"}) {
      auto r = run_marlvex(in.dir.path(), {"SET", area, value});
      EXPECT_EQ(r.exit_code, 1) << r.out;
      std::string upper = value;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(r.err, "ERROR: " + upper + " in SET command is neither TOP nor a number, "
                "nothing changed!\n\a");
      EXPECT_EQ(r.out.find("Last read pointer is SET"), std::string::npos) << r.out;
      EXPECT_EQ(read_bytes(in.dir / "MARLVEX.CNF"), cnf) << area;
    }
  }
  // A plus sign followed by digits is a number: +7 is taken as 7 and stored as 8.
  auto r = run_marlvex(in.dir.path(), {"SET", "ECHO1", "+7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(pointer_of(read_bytes(in.dir / "MARLVEX.CNF"), "ECHO1"), 8);
}

TEST(Maintenance, StatResetClearsTotals) {
  Install in;
  // Records with totals, as earlier runs leave them.
  std::string cnf;
  // Each record has the name at 0, the exported total at 24 and the imported total at 28. The
  // pointer at 20 stays zero.
  for (auto [name, out, inn] : {std::tuple{"ECHO1", 4, 6}, std::tuple{"ECHO2", 0, 10}}) {
    std::vector<std::uint8_t> rec(32, 0);
    util::put_text(rec, 0, 20, name, 0);
    util::put_le32(rec, 24, static_cast<std::uint32_t>(out));
    util::put_le32(rec, 28, static_cast<std::uint32_t>(inn));
    cnf.append(rec.begin(), rec.end());
  }
  write_bytes(in.dir / "MARLVEX.CNF", cnf);
  auto r = run_marlvex(in.dir.path(), {"STAT"});
  EXPECT_EQ(r.exit_code, 0);
  // The columns are imported, exported and both together, each with its share of all areas. ECHO2
  // has 10 of 16 imported (62.50), 0 of 4 exported (0.00) and 10 of 20 overall (50.00).
  EXPECT_NE(r.out.find("    2    ECHO2                      10  62.50       0   0.00       10  50.00\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("TOTAL:                              16              4              20\n"),
            std::string::npos);
  r = run_marlvex(in.dir.path(), {"STAT", "RESET"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Reset AREA statistics\n\n"), std::string::npos);
  // A separate run has to read the totals back from the state file, so zeros here prove that the
  // reset was saved.
  r = run_marlvex(in.dir.path(), {"STAT"});
  EXPECT_NE(r.out.find("TOTAL:                               0              0               0\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace marlvex

namespace marlvex {
namespace {

// The sysop's round of maintenance on bases made and filled by pcbmsg.
TEST(Maintenance, OnBasesMadeByPcbmsg) {
  // Repeats the round on bases written by another program instead of the bare headers from
  // make_base, so the high numbers come from messages really posted.
  ScratchDir dir;
  // Checks the exit code inside the helper, so every create, post and check call below also
  // asserts success.
  auto pcbmsg = [&](std::vector<std::string> args, const std::string& input = "") {
    auto r = testing::run_program(PCBMSG_BINARY, args, dir.path(), {}, input);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r;
  };
  for (const char* b : {"echo1/MSGS", "echo2/MSGS", "net/MATRIX", "lost/LOST"}) {
    std::filesystem::create_directories(std::filesystem::path(dir / b).parent_path());
    pcbmsg({"create", dir / b});
  }
  // Twelve posts bring ECHO1 to high number 12 and a single one brings ECHO2 to 1. The net mail
  // base stays empty, which is why TOP shows 0 for it.
  for (int i = 0; i < 12; ++i)
    pcbmsg({"post", dir / "echo1/MSGS", "--subject", "m" + std::to_string(i)}, "text\n");
  pcbmsg({"post", dir / "echo2/MSGS", "--subject", "only"}, "text\n");
  write_bytes(dir / "MARLVEX.CFG", "ORIGIN 2:280/1\nNET_MAIL " + dir.path() + "/net\nLOST_MAIL " +
                                       dir.path() + "/lost\nAREA 1 ECHO1 " + dir.path() +
                                       "/echo1\nAREA 2 ECHO2 " + dir.path() + "/echo2\n");
  auto r = run_marlvex(dir.path(), {"LIST", "ALL"});
  EXPECT_NE(r.out.find("ECHO1                         -1      In/Out"), std::string::npos);
  r = run_marlvex(dir.path(), {"SET", "ALL", "TOP"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("ECHO1               : Last read pointer is SET to 12\n"), std::string::npos);
  EXPECT_NE(r.out.find("ECHO2               : Last read pointer is SET to 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("NET_MAIL            : Last read pointer is SET to 0\n"), std::string::npos);
  // 12 - 10 = 2 is shown and 3 is stored, the value looked for after the reset below.
  r = run_marlvex(dir.path(), {"SET", "ECHO1", "-10"});
  EXPECT_NE(r.out.find("Last read pointer is SET to 2\n"), std::string::npos);
  r = run_marlvex(dir.path(), {"LIST", "ECHO1"});
  EXPECT_NE(r.out.find("    1       ECHO1                          2      In/Out\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ECHO2"), std::string::npos);
  r = run_marlvex(dir.path(), {"STAT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("TOTAL:"), std::string::npos);
  r = run_marlvex(dir.path(), {"STAT", "RESET"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(pointer_of(read_bytes(dir / "MARLVEX.CNF"), "ECHO1"), 3) << "RESET keeps the pointers";
  // LIST, SET and STAT must leave the message bases in a state that pcbmsg still accepts.
  for (const char* b : {"echo1/MSGS", "echo2/MSGS", "net/MATRIX", "lost/LOST"})
    pcbmsg({"check", dir / b});
}

}  // namespace
}  // namespace marlvex
