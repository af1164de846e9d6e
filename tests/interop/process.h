// Running the peer programs of the interop tests: a child that is always
// stopped and waited for, a program run to its end under a hard limit,
// polling for a condition, a free loopback port, and finding the peers.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marlvex::interop {

using std::chrono::milliseconds;

// How long a peer may take for one step (a session, a toss, getting ready
// to listen) before the test gives up on it; a step ends in a fraction of a
// second on a healthy machine, and the limit is only reached by a hang.
constexpr milliseconds kStepLimit{10000};

// A started program. The destructor stops it (SIGTERM to its process group,
// SIGKILL if it lingers) and waits for it, so no test leaves one behind,
// whichever way it ends.
class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts program in cwd with its standard output and error going to
  // output_path (appended) and standard input empty. Returns false, with
  // the reason in *error, when it cannot be started.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const std::string& output_path, std::string* error);
  bool started() const { return pid_ > 0; }
  // True while it runs; reaps it when it has ended.
  bool running();
  // Waits until it ends, at most limit. The exit code (128 + signal when a
  // signal ended it), or -1 when it still runs after the limit.
  int wait(milliseconds limit);
  // The exit code once it has ended.
  int exit_code() const { return exit_code_; }
  void stop();

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

struct ProgramResult {
  int exit_code = -1;   // -1: could not be started, or killed at the limit
  std::string output;   // standard output and error together
  std::string failure;  // why exit_code is -1
};

// Runs a program to its end in cwd, killing it after limit.
ProgramResult run_to_end(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, milliseconds limit = kStepLimit);

// Polls done() every few milliseconds until it is true or limit has passed.
bool wait_until(const std::function<bool()>& done, milliseconds limit = kStepLimit);

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released).
std::uint16_t free_loopback_port();

// The path of an installed peer program (binkd, crashmail, ...): along PATH,
// then the system folders (binkd lives in /usr/sbin). Empty when missing.
std::string find_program(const std::string& name);

// Success when every named program is installed; otherwise a failure that
// says what to install. The test command installs them, so a missing peer
// is a fault of the machine, never a reason to skip.
::testing::AssertionResult peers_installed(const std::vector<std::string>& names);

// The file's contents, or "" when it does not exist.
std::string file_text(const std::string& path);

// The names of the regular files in a folder, sorted; none when it is missing.
std::vector<std::string> file_names(const std::string& dir);

}  // namespace marlvex::interop
