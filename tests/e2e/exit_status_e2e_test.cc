// What the marlvex binary tells cron: the exit code of clean, error and
// fatal runs, --help and --version, and MARLVEX_DIR as the installation.
#include <gtest/gtest.h>

#include "msgbase/base_format.h"
#include "support/run_binary.h"

namespace marlvex {
namespace {

using testing::read_bytes;
using testing::run_marlvex;
using testing::ScratchDir;
using testing::write_bytes;

// Runs the real binary in small installations and checks what a calling script sees: exit code,
// console output and log. install writes a configuration with one area and uses make_base for
// three empty message bases; a test then adds its own disturbance and starts the program. The
// codes seen here are 0 for a clean run, 2 for a run that finished but met bad mail, and 1 for a
// run that could not do its work.
void make_base(const std::string& msgs, std::int32_t high) {
  // The callers here pass 0, which matches the empty index written below; a higher number would
  // describe messages that neither file holds.
  auto block = msgbase::encode_msg_base_header({high, 1, high});
  write_bytes(msgs, std::string(block.begin(), block.end()));
  write_bytes(msgs + ".NDX", "");
}

// An installation with one area and empty mail folders.
void install(const ScratchDir& d) {
  // The / operator of ScratchDir binds tighter than +, so d / "in" is a finished path before it is
  // joined to the text.
  write_bytes(d / "MARLVEX.CFG", "ORIGIN 2:280/1\nFILE " + d / "in" + "\nWORK " + d / "work" +
                                     "\nPACKET " + d / "out" + "\nBAD " + d / "bad" +
                                     "\nNET_MAIL " + d / "net" + "\nLOST_MAIL " + d / "lost" +
                                     "\nAREA 1 ECHO1 " + d / "echo1" + "\nNODE 2:280/2 1\n");
  make_base(d / "echo1/MSGS", 0);
  make_base(d / "net/MATRIX", 0);
  make_base(d / "lost/LOST", 0);
  // Just the mail folders are listed; the folders of the three bases are left to make_base.
  for (const char* f : {"in", "work", "out", "bad"}) std::filesystem::create_directories(d / f);
}

TEST(ExitStatus, CleanErrorAndFatalRuns) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Called after install, so it can add a bad file or take away something the run needs.
    std::function<void(const ScratchDir&)> setup;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"an IMPORT with nothing to do", {"IMPORT"}, [](const ScratchDir&) {}, 0},
      {"an EXPORT with nothing to send", {"EXPORT"}, [](const ScratchDir&) {}, 0},
      {"LIST", {"LIST", "ALL"}, [](const ScratchDir&) {}, 0},
      {"a packet that is set aside",
       {"IMPORT"},
       [](const ScratchDir& d) { write_bytes(d / "work/BROKEN.PKT", "short"); },
       2},
      {"a bundle that is no archive",
       {"IMPORT"},
       [](const ScratchDir& d) { write_bytes(d / "in/0000FFFF.MO0", "no archive at all"); },
       2},
      {"an unknown option word alone is no error",
       {"EXPORT", "STRIPP"},
       [](const ScratchDir&) {},
       0},
      {"no configuration", {"IMPORT"}, [](const ScratchDir& d) {
         std::filesystem::remove(d / "MARLVEX.CFG");
       }, 1},
      {"a missing base", {"EXPORT"}, [](const ScratchDir& d) {
         std::filesystem::remove(d / "echo1/MSGS");
       }, 1},
      {"the usage summary", {"NOPE"}, [](const ScratchDir&) {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    install(d);
    c.setup(d);
    auto r = run_marlvex(d.path(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // Code 2 must also end with "Normal exit" in the log: a bad packet or bundle does not cut the
    // run short. Nothing is asked of the log after code 1.
    if (c.exit_code != 1) {
      EXPECT_NE(read_bytes(d / "MARLVEX.LOG").find("Normal exit"), std::string::npos);
    }
  }
}

TEST(ExitStatus, UnknownOptionWordIsSaidOnTheConsoleAndInTheLog) {
  ScratchDir d;
  install(d);
  auto r = run_marlvex(d.path(), {"export", "stripp", "FORCE"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The word was given in lower case and is reported in capitals; the message ends with a bell
  // character.
  EXPECT_EQ(r.err, "Unknown option STRIPP, ignored\n\a");
  std::string log = read_bytes(d / "MARLVEX.LOG");
  EXPECT_NE(log.find("\r\n             Unknown option STRIPP, ignored"), std::string::npos) << log;
  // FORCE may well appear in the log as part of the command. With the comma it would be the
  // message "Unknown option FORCE, ignored", which must not be there.
  EXPECT_EQ(log.find("FORCE,"), std::string::npos);
}

TEST(HelpAndVersion, PrintAndExit0WithoutTouchingTheLog) {
  for (const char* word : {"--help", "-h", "--version", "-V"}) {
    SCOPED_TRACE(word);
    ScratchDir d;  // no configuration: neither reads it
    auto r = run_marlvex(d.path(), {word});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(d / "MARLVEX.LOG"));
    // Picks -V by its second character and --version by its third. For -h the third character is
    // the closing NUL, so the access stays inside the string.
    if (word[1] == 'V' || word[2] == 'v') {
      EXPECT_EQ(r.out.rfind("Marlvex 1.2 ", 0), 0u) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    } else {
      EXPECT_NE(r.out.find("Usage:  MARLVEX [?] [command]"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("MARLVEX_DIR"), std::string::npos) << r.out;
    }
  }
}

TEST(InstallationFolder, MarlvexDirNamesIt) {
  ScratchDir d;
  install(d);
  ScratchDir elsewhere;
  // Started in an empty folder, with the installation named just by the variable, the way a cron
  // job would run it.
  auto r = run_marlvex(elsewhere.path(), {"SET", "ALL", "TOP"}, {"MARLVEX_DIR=" + d.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_bytes(d / "MARLVEX.LOG").find("SET ALL TOP"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(d / "MARLVEX.CNF"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << "nothing left where cron started";

  r = run_marlvex(elsewhere.path(), {"LIST", "ALL"}, {"MARLVEX_DIR=" + d / "gone"});
  EXPECT_EQ(r.exit_code, 1);
  // The message must open the error output; text after it is allowed.
  EXPECT_EQ(r.err.rfind("ERROR: Cannot change to MARLVEX_DIR " + d / "gone" + "\n", 0), 0u)
      << r.err;
  // A failed change of folder must not leave a log or any other file in the starting folder.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace marlvex
