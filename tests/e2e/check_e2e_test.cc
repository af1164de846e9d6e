// CHECK through the real binary: a sound installation, one broken in each
// way a run would meet later or pass over, and that CHECK changes no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "support/run_binary.h"

namespace marlvex {
namespace {

using testing::read_bytes;
using testing::run_marlvex;
using testing::run_program;
using testing::ScratchDir;
using testing::write_bytes;
namespace fs = std::filesystem;

// Builds a complete installation that CHECK finds sound, then damages it in one way at a time and
// compares what CHECK reports. The constructor makes folders, stub archivers, configuration,
// message bases and export pointers, in an order where the later steps need the earlier ones. A
// test then changes files directly or edits the lines in cfg; edited lines reach the binary only
// after write_config, which check does not call itself. Snapshots of the whole tree before and
// after a run show whether CHECK wrote anything.
struct Install {
  ScratchDir dir;
  std::vector<std::string> cfg;

  Install() {
    const std::string d = dir.path();
    for (const char* f :
         {"packet", "file", "work", "bad", "mail", "net", "lost", "pcb", "echo1", "echo2", "bin"})
      fs::create_directories(dir / f);
    for (const char* p : {"bin/pack", "bin/unpack"}) {
      write_bytes(dir / p, "#!/bin/sh\nexit 0\n");
      ::chmod((dir / p).c_str(), 0755);
    }
    cfg = {"ORIGIN 2:280/1",           "TAG Marlvex test BBS (2:280/1)",
           "PACKET " + d + "/packet",  "FILE " + d + "/file",
           "WORK " + d + "/work",      "BAD " + d + "/bad",
           "MAIL " + d + "/mail",      "NET_MAIL " + d + "/net",
           "LOST_MAIL " + d + "/lost", "PCBOARD " + d + "/pcb",
           "ZIP " + d + "/bin/pack",   "UNZIP " + d + "/bin/unpack",
           "INTERFACE BINKLEY",        "AREA 1 ECHO1 " + d + "/echo1",
           "NODE 2:280/2 1",           "ROUTE 2:280/2"};
    // The configuration must be on disk before the SET run below, which works from it.
    write_config();
    // echo2 gets a base although no AREA line names it yet. The case that adds AREA 2 relies on
    // it, so that the missing NODE is the sole finding there.
    for (const char* base : {"echo1/MSGS", "echo2/MSGS", "net/MATRIX", "lost/LOST"})
      pcbmsg({"create", dir / base});
    pcbmsg({"post", dir / "echo1/MSGS", "--from", "John Doe", "--to", "All", "--subject", "Hi"},
           "An old message\n");
    // Stores the export pointers in MARLVEX.CNF. Without this step the posted message would make
    // CHECK report that ECHO1 has no export pointer yet.
    auto r = run_marlvex(d, {"SET", "ALL", "TOP"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // ASSERT_EQ leaves this function alone, so a failing pcbmsg marks the test as failed but the
  // constructor or test that called it carries on.
  void pcbmsg(std::vector<std::string> args, const std::string& input = "") {
    auto r = run_program(PCBMSG_BINARY, args, dir.path(), {}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void write_config() {
    std::string text;
    for (const auto& l : cfg) text += l + "\r\n";
    write_bytes(dir / "MARLVEX.CFG", text);
  }
  // Removes the line that starts with the word.
  void drop(const std::string& start) {
    // The match is at position 0 only: "ZIP " finds the ZIP line and leaves the UNZIP line alone.
    std::erase_if(cfg, [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }
  // The new line takes the place of the old one, so the numbers of the other lines stay as they
  // were. Without a match nothing changes.
  void replace(const std::string& start, const std::string& line) {
    for (auto& l : cfg)
      if (l.rfind(start, 0) == 0) l = line;
  }
  testing::RunResult check(std::vector<std::string> env = {}) {
    return run_marlvex(dir.path(), {"check"}, std::move(env));
  }
};

// Every file below the folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // The sorted map makes two snapshots comparable whatever order the folder walk gives. Folders
  // are entries too, so a newly made empty folder would also show; times and modes are not
  // recorded.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    files[e.path().string()] = e.is_regular_file() ? read_bytes(e.path().string()) : "<dir>";
  return files;
}

TEST(Check, SoundInstallationHasNoProblems) {
  Install in;
  // No link gets LZH bundles: its programs are not looked for.
  in.cfg.push_back("LZH NOSUCHLZH");
  in.cfg.push_back("UNLZH NOSUCHUNLZH");
  in.write_config();
  auto r = in.check();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "CHECK: no problems found\n");
}

TEST(Check, EachProblemIsFoundWithThePathItTried) {
  struct Case {
    const char* name;
    // Runs on a fresh installation before write_config, so it may edit cfg as well as files. The
    // expected text is a function too, because it contains the scratch folder's path.
    std::function<void(Install&)> breakage;
    std::function<std::string(const Install&)> finding;  // a part of the one finding
  } cases[] = {
      {"missing folder", [](Install& in) { fs::remove_all(in.dir / "packet"); },
       [](const Install& in) { return "folder " + in.dir.path() + "/packet/ does not exist"; }},
      {"file in place of a folder",
       [](Install& in) {
         fs::remove_all(in.dir / "bad");
         write_bytes(in.dir / "bad", "x");
       },
       [](const Install& in) { return in.dir.path() + "/bad/ is a file, not a folder"; }},
      {"area folder missing", [](Install& in) { fs::remove_all(in.dir / "echo1"); },
       [](const Install& in) { return "folder " + in.dir.path() + "/echo1 does not exist"; }},
      {"netmail folder missing", [](Install& in) { fs::remove_all(in.dir / "net"); },
       [](const Install& in) { return "folder " + in.dir.path() + "/net/ does not exist"; }},
      {"area base missing", [](Install& in) { fs::remove(in.dir / "echo1/MSGS"); },
       [](const Install& in) {
         return "AREA ECHO1: message base " + in.dir.path() + "/echo1/MSGS does not exist";
       }},
      {"area index missing", [](Install& in) { fs::remove(in.dir / "echo1/MSGS.NDX"); },
       [](const Install& in) {
         return "index " + in.dir.path() + "/echo1/MSGS.NDX does not exist";
       }},
      {"area base damaged",
       [](Install& in) {
         // Four stray bytes follow an otherwise good base. The expected text stops after the path
         // and its colon, so the wording of the damage itself is not fixed here.
         std::string msgs = read_bytes(in.dir / "echo1/MSGS");
         write_bytes(in.dir / "echo1/MSGS", msgs + "junk");
       },
       [](const Install& in) { return "AREA ECHO1: " + in.dir.path() + "/echo1/MSGS: "; }},
      {"netmail base missing", [](Install& in) { fs::remove(in.dir / "net/MATRIX"); },
       [](const Install& in) {
         return "AREA NET_MAIL: message base " + in.dir.path() + "/net/MATRIX does not exist";
       }},
      {"lost-mail base missing", [](Install& in) { fs::remove(in.dir / "lost/LOST"); },
       [](const Install& in) { return in.dir.path() + "/lost/LOST does not exist"; }},
      {"archiver not found", [](Install& in) { in.replace("ZIP ", "ZIP NOSUCHPACKER"); },
       [](const Install&) {
         // The text ends before the last folder searched, which this test leaves open.
         return std::string("ZIP NOSUCHPACKER: not found along PATH nor in ");
       }},
      {"packer of a link's COMPRESS type",
       [](Install& in) {
         // COMPRESS comes last in the file, after ROUTE, and still counts for NODE 2:280/2, so the
         // ARC program is now looked for. In the sound installation the unused LZH programs are
         // not.
         in.cfg.push_back("COMPRESS ARC");
         in.cfg.push_back("ARC NOSUCHARC");
       },
       [](const Install&) { return std::string("ARC NOSUCHARC: not found along PATH nor in "); }},
      {"DOS drive without mapping", [](Install& in) { in.replace("FILE ", "FILE Q:\\FILES"); },
       [](const Install&) {
         // The configured Q:\FILES is reported with a closing backslash added.
         return std::string("FILE Q:\\FILES\\: drive Q: has no MARLVEX_DRIVE_Q set");
       }},
      {"detail line before its entry",
       [](Install& in) { in.cfg.insert(in.cfg.begin() + 1, "PASSWORD SECRET"); },
       [](const Install&) {
         return std::string("line 2: PASSWORD before the first NODE line is ignored");
       }},
      {"area no link carries",
       [](Install& in) {
         // Two places before the end is just ahead of NODE and ROUTE. SET ran before this area
         // existed, so it has no pointer, but its base is empty and that gives no second finding.
         in.cfg.insert(in.cfg.end() - 2, "AREA 2 ECHO2 " + in.dir.path() + "/echo2");
       },
       [](const Install&) { return std::string("AREA 2 ECHO2: no NODE carries it"); }},
      {"link with no areas", [](Install& in) { in.cfg.push_back("NODE 2:280/3"); },
       [](const Install&) { return std::string("NODE 2:280/3: carries no area"); }},
      {"link with an area that is not configured",
       [](Install& in) { in.replace("NODE ", "NODE 2:280/2 1,7"); },
       [](const Install&) { return std::string("NODE 2:280/2: area 7 is no configured AREA"); }},
      {"BINKLEY without ROUTE", [](Install& in) { in.drop("ROUTE "); },
       [](const Install& in) {
         return "INTERFACE BINKLEY without ROUTE: netmail to nodes that are no link stays in "
                "the MAIL folder " +
                in.dir.path() + "/mail/";
       }},
      {"TAG without the address", [](Install& in) { in.replace("TAG ", "TAG Marlvex test BBS"); },
       [](const Install&) {
         return std::string(
             "TAG \"Marlvex test BBS\": the origin line lacks the address in "
             "parentheses, \"(2:280/1)\"");
       }},
      {"no export pointer yet", [](Install& in) { fs::remove(in.dir / "MARLVEX.CNF"); },
       [](const Install&) {
         // "All 1 messages" counts the single message that the constructor posted to ECHO1.
         return std::string(
             "AREA ECHO1: no export pointer yet, the first EXPORT sends all 1 "
             "messages; run SET ALL TOP first");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    c.breakage(in);
    in.write_config();
    auto r = in.check();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.finding(in)), std::string::npos) << r.out;
    // The count guards against follow-up findings: a removed area folder takes its base and index
    // with it, yet is reported once. The leading line break demands that a line comes before the
    // summary.
    EXPECT_NE(r.out.find("\nCHECK: 1 problem found\n"), std::string::npos) << r.out;
  }
}

TEST(Check, FolderThatCannotBeWritten) {
  // Permission bits do not stop root from writing, so the finding could not appear.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every folder";
  Install in;
  ::chmod((in.dir / "work").c_str(), 0555);
  // Mode 0555 still lets the folder be listed and entered, so just the write test can fail. The
  // mode is put back before the results are judged.
  auto r = in.check();
  ::chmod((in.dir / "work").c_str(), 0755);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("folder " + in.dir.path() + "/work/ cannot be written"), std::string::npos)
      << r.out;
}

TEST(Check, ConfigurationErrorIsAProblem) {
  Install in;
  in.cfg.push_back("NOSUCHWORD 1");
  in.write_config();
  auto r = in.check();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "ERROR in MARLVEX.CFG line 17 : invalid command NOSUCHWORD\nCHECK: 1 problem found\n");
}

TEST(Check, MissingConfigurationIsAProblem) {
  Install in;
  fs::remove(in.dir / "MARLVEX.CFG");
  auto r = in.check();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, in.dir.path() + "/MARLVEX.CFG: cannot be read\nCHECK: 1 problem found\n");
}

TEST(Check, ChangesNoFileSoundOrBroken) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "sound");
    Install in;
    // The SET run in the constructor may have left a log; with it gone, a log found at the end
    // could only come from CHECK.
    fs::remove(in.dir / "MARLVEX.LOG");
    if (broken) {
      fs::remove(in.dir / "MARLVEX.CNF");
      fs::remove_all(in.dir / "packet");
    }
    // Taken after the damage, so that a pointer file or PACKET folder made anew by CHECK would
    // show as a difference.
    auto before = snapshot(in.dir.path());
    auto r = in.check();
    EXPECT_EQ(r.exit_code, broken ? 1 : 0) << r.out;
    EXPECT_EQ(snapshot(in.dir.path()), before);
    EXPECT_FALSE(fs::exists(in.dir / "MARLVEX.LOG"));
  }
}

}  // namespace
}  // namespace marlvex
