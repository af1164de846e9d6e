// The marlvex binary's start-up, usage and configuration errors, run for real
// in a scratch folder.
#include <gtest/gtest.h>

#include "support/run_binary.h"

namespace marlvex {
namespace {

using testing::read_bytes;
using testing::run_marlvex;
using testing::ScratchDir;
using testing::write_bytes;

// The expected usage screen, byte for byte, spelling and tabs included, so new wording in the
// binary has to be repeated here. The array ends in a NUL, which is why its text length is sizeof
// kUsage - 1.
const char kUsage[] =
    "Usage:  MARLVEX [?] [command] [area name] [number] STRIP RESET FORCE DOOR\n\n"
    "\t?       = Displays a command summary (this screen)\n"
    "\tSET     = Sets last read pointer(s) to [number] in [area name]\n"
    "\t\t  Replace [area name] with ALL to set all areas\n"
    "\t\t  Replace [number] with TOP to set pointer(s) to top\n"
    "\tLIST    = List status of [area name]\n"
    "\t\t  Replace [area name] with ALL to list all areas\n"
    "\tSTAT    = Cummulative import/export statistic for all areas\n"
    "\t\t  Use RESET to reset statistic to 0\n"
    "\tEXPORT  = Exports mesagges from PCBoard conferences to FidoNet packet\n"
    "\tIMPORT  = Imports mesagges from FidoNet packets to PCBoard conferences\n"
    "\tTOSS    = Single pass EXPORT/IMPORT\n"
    "\tSTRIP   = Strips characters if equal to, or higher than CHR(128)\n"
    "\tFORCE   = Forces export of messages with '* Origin:' lines\n"
    "\tDOOR    = Used when you run Marlvex as a PCBoard door\n"
    "\n\tFor more information, consult the Users Manual, MARLVEX.DOC\n";

// 1993-06-05 21:49:00 UTC, a Saturday.
const char kNow[] = "MARLVEX_NOW=739316940";

// The banner is pinned to the front of the output and the usage to its end; text between them
// would go unnoticed. Without arguments the log's start line stops after the weekday.
TEST(Usage, NoArgumentShowsBannerAndUsageAndExits1) {
  ScratchDir d;
  auto r = run_marlvex(d.path(), {}, {kNow});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("\r\nMarlvex 1.2 "), 0u) << r.out;
  EXPECT_NE(r.out.find(" - Fido to PCBoard mail converter\r\n"), std::string::npos);
  // Ends the test when the output is shorter than the usage text. Otherwise the unsigned
  // subtraction below would wrap and substr would throw.
  ASSERT_GE(r.out.size(), sizeof kUsage - 1);
  EXPECT_EQ(r.out.substr(r.out.size() - (sizeof kUsage - 1)), kUsage);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no control sequences without a terminal";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(d / "MARLVEX.LOG"), "\r\n\r\nJun  5 1993, 21:49 (Sat)");
  EXPECT_FALSE(std::filesystem::exists(d / "MARLVEX.CNF"))
      << "the usage path reads no configuration";
}

TEST(Usage, UnknownOrIncompleteCommandsNeverReadTheConfiguration) {
  // One spelled-out vector lets the compiler deduce the element type for the whole list. "set all"
  // lacks its number and "LIST" its area, while "force export" has an option where the command
  // belongs.
  for (std::vector<std::string> args : {std::vector<std::string>{"force", "export"},
                                        {"SET"},
                                        {"set", "all"},
                                        {"LIST"},
                                        {"?"}}) {
    ScratchDir d;  // no MARLVEX.CFG here: reading it would be fatal
    auto r = run_marlvex(d.path(), args, {kNow});
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.out.find(kUsage), std::string::npos) << args[0];
    std::string log = read_bytes(d / "MARLVEX.LOG");
    std::string words;
    // Builds the tail of the log line: a space and the upper-cased word for each argument, so
    // {"set", "all"} gives " SET ALL". toupper is undefined for negative values, hence the cast to
    // unsigned char.
    for (auto& a : args) {
      words += " ";
      for (char c : a) words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(log, "\r\n\r\nJun  5 1993, 21:49 (Sat)" + words);
  }
}

// A start line is written without a line end. The next run's first CRLF closes it and the second
// one makes the empty line.
TEST(Usage, TwoRunsLeaveAnEmptyLineBetweenStartLines) {
  ScratchDir d;
  run_marlvex(d.path(), {"x"}, {kNow});
  run_marlvex(d.path(), {"y"}, {kNow});
  EXPECT_EQ(read_bytes(d / "MARLVEX.LOG"),
            "\r\n\r\nJun  5 1993, 21:49 (Sat) X\r\n\r\nJun  5 1993, 21:49 (Sat) Y");
}

struct ConfigCase {
  const char* config;
  const char* err;   // standard error, exactly
  // An empty string here makes the comparison of the output's tail pass whatever was printed.
  const char* help;  // the end of standard output
};

TEST(ConfigurationErrors, ExactTextsLineNumbersAndHelp) {
  const ConfigCase cases[] = {
      {"ORIGIN 2:280/1\nAREA 1 TEST /tmp/x\nNODE 2:280/2 1\nBOGUS x\n",
       "ERROR in MARLVEX.CFG line 4 : invalid command BOGUS\n\a",
       "Valid commands: ORIGIN, TAG, SYSOP, NODE, AREA, AREA_MSGS, MAIL, PACKET, WORK,\n"
       "\tFILE, COMPRESS, FLOW_TYPE, NET_MAIL, LOST_MAIL, AKA, AKA_TAG,\n"
       "\tUSE_AKA, NET_TOSS, INTERFACE, NETWORK, IGNORE_ECHO, PCBOARD,\n"
       "\tFRONTDOOR, ZIP, UNZIP, ARC, UNARC, ARJ, UNARJ, LZH, UNLZH,\n"
       "\tDUPE_CHECK, DOMAIN, MAX_MSGS, AREA_LEVEL, NODE_LEVEL, NO_BELL\n"},
      {"NO_BELL ON\r\n\r\n\r\nNODE 2:280/5 -3\r\n",
       "ERROR in MARLVEX.CFG line 2 : incorrect AREA parameter\n",
       "Use this parameters: AREA ### areaname areapath \n"
       " ###      - area number\n"
       " areaname - name of this area as it apears in FidoNet (max 20 char)\n"
       " areapath - location of PCBoard mesage base and index file (max 64 char)\n"},
      {"TAG x\n", "ERROR in MARLVEX.CFG line 1 : ORIGIN must be defined\n\a", ""},
      {"ORIGIN 2:280/1\nINTERFACE SOMETIMES\n",
       "ERROR in MARLVEX.CFG line 2 : incorrect INTERAFCE parameter\n\a",
       "Use this parameters: INTERFACE type \n type - FRONTDOOR, BINKLEY, NONE\n"},
      {"ORIGIN 2:280/1\nMAX_MSGS 10000\n",
       "ERROR in MARLVEX.CFG line 2 : Incorrect DUPE_CHECK number (max. 9999)!\n\a", ""},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    write_bytes(d / "MARLVEX.CFG", c.config);
    auto r = run_marlvex(d.path(), {"list", "all"}, {kNow});
    EXPECT_EQ(r.exit_code, 1) << c.config;
    EXPECT_EQ(r.err, c.err) << c.config;
    std::string help = c.help;
    ASSERT_GE(r.out.size(), help.size());
    EXPECT_EQ(r.out.substr(r.out.size() - help.size()), help) << c.config;
    std::string log = read_bytes(d / "MARLVEX.LOG");
    std::string e = c.err;
    std::string::size_type colon = e.find(" : ");
    std::string expected_log = "\r\n\r\nJun  5 1993, 21:49 (Sat) LIST ALL\r\n             " +
                               e.substr(0, colon + 3) + "\r\n             " +
                               e.substr(colon + 3, e.find('\n') - colon - 3);
    EXPECT_EQ(log, expected_log) << c.config;
    EXPECT_FALSE(std::filesystem::exists(d / "MARLVEX.CNF"));
  }
}

TEST(ConfigurationErrors, MissingOrBinaryFile) {
  ScratchDir d;
  auto r = run_marlvex(d.path(), {"LIST", "ALL"}, {kNow});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Cannot open MARLVEX.CFG\n\aNo such file or directory\n");

  write_bytes(d / "MARLVEX.CFG", std::string("\x7f" "ELF\x01\x00\xff\xfe garbage", 16) +
                                     std::string(5000, 'A') + "\n");
  r = run_marlvex(d.path(), {"LIST", "ALL"}, {kNow});
  EXPECT_EQ(r.exit_code, 1);
  // rfind with start 0 matches at the front or not at all, so the wording after the line number is
  // left open.
  EXPECT_EQ(r.err.rfind("ERROR in MARLVEX.CFG line 1 : ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace marlvex
