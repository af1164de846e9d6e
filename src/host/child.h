// Child programs: started with posix_spawnp and exactly the given argument
// list, never through a shell, and waited for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::host {

struct ChildResult {
  bool started = false;  // false: the program could not be started
  int error = 0;         // errno of the start failure
  int exit_code = 0;     // the program's exit code (128 + signal when killed)
};

// Receives the child's standard output and standard error as it comes.
using OutputSink = std::function<void(std::string_view)>;

// Runs the program. A name without '/' is searched along PATH and then in the
// adapter folder (see adapter_dir). With a sink the child's output is read
// through a pipe and handed to it; without one the child shares our streams.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const OutputSink& sink = nullptr);

// A program to run among others at the same time, and what became of it:
// its result and everything it wrote to standard output and standard error.
struct ChildJob {
  std::string program;
  std::vector<std::string> args;
};
struct ChildOutcome {
  ChildResult result;
  std::string output;
};

// Starts every program at once (found as run_child finds them), each with
// its standard output and standard error read through a pipe of its own,
// and waits for all of them; the outcomes are in the order of the jobs. The
// caller bounds how many it hands over.
std::vector<ChildOutcome> run_children(const std::vector<ChildJob>& jobs);

// The number of processors online, at least 1.
int processor_count();

// Where run_child would find the program: its own path when it has a '/',
// else the first match along PATH, else the adapter folder's. Empty when the
// program is found nowhere.
std::string locate_program(const std::string& program);

// The folder of the archiver adapters: $MARLVEX_ADAPTERS when set, else the
// adapters folder of the installation.
std::string adapter_dir();

// Where run_child looks for the program, for a report that it could not be
// started: "Program NAME, looked for along PATH (...) and in FOLDER", or the
// program alone when its name holds a folder.
std::string program_places(const std::string& program);

}  // namespace marlvex::host
