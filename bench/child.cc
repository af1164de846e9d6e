#include "child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace marlvex::bench {

namespace {
constexpr const char* kTimeProgram = "/usr/bin/time";
}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& env) {
  ChildRun r;
  const std::string out_path = cwd + "/.bench-output";
  const std::string peak_path = cwd + "/.bench-peak";
  // A child spawned from this process starts its life in a copy of (or,
  // with vfork, inside) our address space, and the kernel counts that
  // towards its peak. GNU time is small: its children start from about 1 MB.
  const bool timed = ::access(kTimeProgram, X_OK) == 0;
  std::vector<std::string> args;
  if (timed) args = {kTimeProgram, "-f", "%M", "-o", peak_path};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    int status = 0;
    struct rusage ru {};
    while (::wait4(pid, &status, 0, &ru) < 0) {
    }
    const auto end = std::chrono::steady_clock::now();
    r.seconds = std::chrono::duration<double>(end - start).count();
    r.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.peak_kb = ru.ru_maxrss;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (timed) {
    // "Command exited with non-zero status N" may come before the number.
    std::ifstream peak(peak_path);
    std::string line, last;
    while (std::getline(peak, line))
      if (!line.empty()) last = line;
    r.peak_kb = std::atol(last.c_str());
    ::unlink(peak_path.c_str());
  }
  std::ifstream in(out_path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  r.out = s.str();
  ::unlink(out_path.c_str());
  return r;
}

}  // namespace marlvex::bench
