/*
 * Checks how command line arguments turn into a command code, option flags and a start line. The
 * mixed-case arguments go through upper() first, and scan_options() then takes the code that
 * command_code() gave for the same list.
 */
#include "frame/startup.h"

#include <gtest/gtest.h>

namespace marlvex::frame {
namespace {

std::vector<std::string> upper(std::vector<std::string> v) {
  upper_case_args(v);
  return v;
}

TEST(CommandLine, CommandCodes) {
  struct Case {
    std::vector<std::string> args;
    Command code;
  } cases[] = {
      {{}, kUsage},
      {{"export"}, kExport},
      {{"Import", "x"}, kImport},
      {{"TOSS"}, kToss},
      {{"SET"}, kUsage},
      {{"SET", "ALL"}, kUsage},
      {{"SET", "ALL", "TOP"}, kSet},
      {{"LIST"}, kUsage},
      {{"list", "all"}, kList},
      {{"STAT"}, kStat},
      {{"STAT", "RESET"}, kStat},
      {{"FORCE", "EXPORT"}, kUsage},
      {{"EXPORTS"}, kUsage},
      {{"?"}, kUsage},
  };
  for (const auto& c : cases) EXPECT_EQ(command_code(upper(c.args)), c.code);
}

// Words must match whole, so FORCED sets nothing. A command that is not known still has its
// options read, while LIST and STAT have theirs left out: BOGUS DOOR gives door 1, STAT STRIP
// gives strip 0.
TEST(CommandLine, OptionsOnlyForMailCommandsWithTwoArguments) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t strip, force, door;
  } cases[] = {
      {{"export", "force"}, 0, 1, 0},
      {{"TOSS", "STRIP", "DOOR", "junk"}, 1, 0, 1},
      {{"IMPORT"}, 0, 0, 0},
      {{"LIST", "ALL", "DOOR"}, 0, 0, 0},
      {{"STAT", "STRIP"}, 0, 0, 0},
      {{"BOGUS", "DOOR"}, 0, 0, 1},
      {{"EXPORT", "FORCED"}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto args = upper(c.args);
    Options o = scan_options(command_code(args), args);
    EXPECT_EQ(o.strip, c.strip) << args[0];
    EXPECT_EQ(o.force, c.force) << args[0];
    EXPECT_EQ(o.door, c.door) << args[0];
  }
}

TEST(CommandLine, StartLineHasStampAndUpperCaseArguments) {
  host::RunStamp s{"Jun  5", "1993", "21:49", "Sat"};
  EXPECT_EQ(start_line(s, upper({"export", "force"})), "\n\nJun  5 1993, 21:49 (Sat) EXPORT FORCE");
  // With no arguments the line ends right after the weekday, without a trailing space.
  EXPECT_EQ(start_line(s, {}), "\n\nJun  5 1993, 21:49 (Sat)");
}

}  // namespace
}  // namespace marlvex::frame
