// Running one program of a benchmark as a child process: its wall time, its
// CPU time and its peak memory: the maximum resident set of the child and of
// the programs it waited for itself, as GNU time (/usr/bin/time) reports it,
// or as wait4 reports it when GNU time is not installed.
#pragma once

#include <string>
#include <vector>

namespace marlvex::bench {

struct ChildRun {
  int exit_code = -1;      // 128 + signal number when the child was killed
  double seconds = 0;      // wall time from the spawn to the end of the wait
  double cpu_seconds = 0;  // the child's and its own children's, user and system
  long peak_kb = 0;        // ru_maxrss
  std::string out;         // standard output and standard error, for a failure report
};

// Runs argv[0] (searched along PATH) in the folder with the extra environment
// entries ("NAME=value") added; standard input is /dev/null, standard output
// and standard error go to a file in the folder and are read back.
ChildRun run_child(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& env = {});

}  // namespace marlvex::bench
