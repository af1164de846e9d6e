#include "host/child.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
  ChildResult missing = run_child("no-such-program-marlvex", {});
  EXPECT_FALSE(missing.started);
  EXPECT_STREQ(std::strerror(missing.error), "No such file or directory");
}

TEST(ChildPrograms, ArgumentsPassUnchangedWithoutShell) {
  std::string got;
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
  ChildResult r = run_child("MYZIP", {});
  ::unsetenv("MARLVEX_ADAPTERS");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 7);
}

}  // namespace
}  // namespace marlvex::host
