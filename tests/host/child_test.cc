/*
 * Runs real programs through run_child() and run_children() and checks their exit codes, start
 * failures and output. A sink given to run_child() may be called with several pieces, which the
 * tests append to one string, whereas run_children() returns one outcome per job with its output
 * already collected.
 */
#include "host/child.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

TEST(ChildPrograms, ExitCodesAndStartFailures) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{"-c", "exit 0"}, 0}, {{"-c", "exit 3"}, 3}, {{"-c", "exit 255"}, 255}};
  for (const auto& c : cases) {
    ChildResult r = run_child("sh", c.args);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, c.code);
  }
  // A program that cannot be found differs from one that ran and failed: started stays false and
  // error holds an errno value.
  ChildResult missing = run_child("no-such-program-marlvex", {});
  EXPECT_FALSE(missing.started);
  EXPECT_STREQ(std::strerror(missing.error), "No such file or directory");
}

TEST(ChildPrograms, ArgumentsPassUnchangedWithoutShell) {
  std::string got;
  // printf repeats its format for each further argument, so a bar marks where each one ends. A
  // shell in between would split "a b", expand $HOME and run what follows the semicolon.
  ChildResult r = run_child("printf", {"%s|", "a b", "$HOME", ";rm -rf x"},
                            [&](std::string_view s) { got += s; });
  EXPECT_TRUE(r.started);
  EXPECT_EQ(got, "a b|$HOME|;rm -rf x|");
}

TEST(ChildPrograms, OutputAndErrorReachTheSink) {
  std::string got;
  run_child("sh", {"-c", "echo out; echo err >&2"}, [&](std::string_view s) { got += s; });
  EXPECT_NE(got.find("out\n"), std::string::npos);
  EXPECT_NE(got.find("err\n"), std::string::npos);
}

TEST(ChildPrograms, AdapterFolderAfterPath) {
  ScratchDir d;
  write_bytes(d / "MYZIP", "#!/bin/sh\nexit 7\n");
  ::chmod((d / "MYZIP").c_str(), 0755);
  ::setenv("MARLVEX_ADAPTERS", d.path().c_str(), 1);
  // MYZIP lies only in the folder that MARLVEX_ADAPTERS names, so exit code 7 shows that the
  // script there was found and run.
  ChildResult r = run_child("MYZIP", {});
  ::unsetenv("MARLVEX_ADAPTERS");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 7);
}

TEST(ChildPrograms, ProgramsAtTheSameTimeEachKeepTheirOwnOutput) {
  // The first writes more than a pipe holds only once the second has
  // ended, which it does after writing more than a pipe holds itself: a
  // reader that waits on one child at a time never sees them both end.
  ScratchDir d;
  const std::string mark = d / "second.done";
  std::vector<ChildJob> jobs{
      {"sh", {"-c", "while [ ! -e " + mark + " ]; do sleep 0.01; done; head -c 200000 /dev/zero; "
                    "echo end >&2; exit 3"}},
      {"no-such-program-marlvex", {}},
      {"sh", {"-c", "head -c 150000 /dev/zero | tr '\\0' x; touch " + mark}}};
  std::vector<ChildOutcome> got = run_children(jobs);
  ASSERT_EQ(got.size(), 3u);
  // Outcomes stand in the order of the jobs, not of their ending: the third job ends before the
  // first, and the failed start between them keeps its own slot without stopping the others.
  EXPECT_TRUE(got[0].result.started);
  EXPECT_EQ(got[0].result.exit_code, 3);
  EXPECT_EQ(got[0].output, std::string(200000, '\0') + "end\n");
  EXPECT_FALSE(got[1].result.started);
  EXPECT_EQ(got[1].result.error, ENOENT);
  EXPECT_TRUE(got[2].result.started);
  EXPECT_EQ(got[2].result.exit_code, 0);
  EXPECT_EQ(got[2].output, std::string(150000, 'x'));
}

}  // namespace
}  // namespace marlvex::host
