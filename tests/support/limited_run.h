// Test support: a program run with limits of its own, set in the child
// before it starts: a file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored, so
// that a write past it fails with EFBIG as on a full disk) and a umask.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace marlvex::testing {

struct ChildLimits {
  std::optional<rlim_t> file_size;  // bytes
  std::optional<mode_t> umask;
};

// Runs the program (a path) in cwd as run_program does, with the limits.
inline RunResult run_limited(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const ChildLimits& limits,
                             const std::vector<std::string>& env = {}) {
  RunResult r;
  ScratchDir io;
  const std::string out_path = io / "out";
  const std::string err_path = io / "err";
  ChildVectors child(program, args, env);
  std::vector<char*>& argv = child.argv;
  std::vector<char*>& envp = child.envp;

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0)
      ::_exit(126);
    ::signal(SIGXFSZ, SIG_IGN);
    if (limits.file_size) {
      struct rlimit l = {*limits.file_size, *limits.file_size};
      if (::setrlimit(RLIMIT_FSIZE, &l) != 0) ::_exit(126);
    }
    if (limits.umask) ::umask(*limits.umask);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = read_bytes(out_path);
  r.err = read_bytes(err_path);
  return r;
}

#ifdef MARLVEX_BINARY
inline RunResult run_marlvex_limited(const std::string& cwd, const std::vector<std::string>& args,
                                     const ChildLimits& limits, std::vector<std::string> env = {}) {
  env.push_back("TZ=UTC");
  return run_limited(MARLVEX_BINARY, args, cwd, limits, env);
}
#endif

}  // namespace marlvex::testing
