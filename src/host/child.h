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
