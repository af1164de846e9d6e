// Test support: running marlvex in a process group of its own, so that it
// and every archiver it started can be killed together with SIGKILL, as a
// power cut would stop them; and watching the folders of a run with inotify
// so that the kill lands the moment a chosen change is first seen.
//
// Thread-safe: the child changes to its folder through the spawn's file
// actions, never through our own current folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/run_binary.h"

extern char** environ;

namespace marlvex::testing {

// One change seen in a watched folder: the folder (as given to watch), the
// file's name in it, and the inotify mask.
struct FolderEvent {
  std::string folder;
  std::string name;
  std::uint32_t mask = 0;
};

// The end of a run: its exit code (128 + signal when killed by one), and
// whether our kill ended it.
struct GroupResult {
  int exit_code = -1;
  bool triggered = false;    // the trigger saw its change
  bool killed = false;       // ... and the kill ended the run (not its own end)
  bool events_lost = false;  // inotify dropped changes: the trigger may have missed its own
  std::string out;           // standard output and standard error together
};

// Orphaned archivers of a killed run are handed to this process, which reaps
// them, instead of to init (which in a container may never do so).
inline void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Starts the program in a new process group with the folder as its current
// folder, standard input from input_path (empty: nothing) and standard
// output and error into output_path. Extra environment entries replace ours
// of the same name.
inline pid_t spawn_in_group(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::vector<std::string>& env,
                            const std::string& output_path, const std::string& input_path = "") {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    std::size_t eq = s.find('=');
    vars[s.substr(0, eq)] = s;
  }
  for (const std::string& s : env) vars[s.substr(0, s.find('='))] = s;
  std::vector<std::string> envs;
  for (auto& [name, entry] : vars) envs.push_back(entry);
  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, input_path.empty() ? "/dev/null" : input_path.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

inline int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for the group's leader, then reaps whatever else of the group is
// left (archivers orphaned by a kill come to us as their subreaper).
inline int wait_group(pid_t leader) {
  int status = 0;
  while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
  }
  int other = 0;
  while (::waitpid(-leader, &other, 0) > 0 || errno == EINTR) {
  }
  return exit_code_of(status);
}

inline std::string slurp(const std::string& path) {
  std::string s;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

// Watches folders with inotify while a run goes on.
class FolderWatch {
 public:
  FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool ok() const { return fd_ >= 0; }

  void watch(const std::string& folder) {
    int wd = ::inotify_add_watch(
        fd_, folder.c_str(),
        IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
    if (wd >= 0) folders_[wd] = folder;
  }

  // Waits up to timeout_ms for changes and hands each to the handler until
  // it returns true; true when one did.
  bool next(int timeout_ms, const std::function<bool(const FolderEvent&)>& handler) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      for (char* at = buf; at < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + e->len;
        FolderEvent ev{folders_[e->wd], e->len > 0 ? std::string(e->name) : std::string(), e->mask};
        if (handler(ev)) return true;
      }
    }
  }

 private:
  int fd_;
  std::map<int, std::string> folders_;
};

// Runs the program in its own group; when `trigger` returns true for a
// change in one of the watched folders, the whole group is killed with
// SIGKILL at once. A run that ends on its own before the kill lands has
// triggered but is not killed. Without a trigger the run goes to its end (a
// fake archiver may still kill it). limit_ms bounds the wait for the run.
inline GroupResult run_group(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::vector<std::string>& env,
                             const std::vector<std::string>& watched,
                             const std::function<bool(const FolderEvent&)>& trigger,
                             int limit_ms = 120000) {
  GroupResult r;
  std::string output = cwd + "/.run.output";
  ::unlink(output.c_str());
  FolderWatch watch;
  if (trigger)
    for (const std::string& f : watched) watch.watch(f);
  pid_t pid = spawn_in_group(program, args, cwd, env, output);
  if (pid < 0) {
    r.out = "cannot start " + program;
    return r;
  }
  auto handler = [&](const FolderEvent& e) {
    if (e.mask & IN_Q_OVERFLOW) r.events_lost = true;
    return trigger(e);
  };
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (trigger && watch.next(5, handler)) {
      ::kill(-pid, SIGKILL);
      r.triggered = true;
      break;
    }
    if (!trigger) ::usleep(2000);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      int other = 0;
      while (::waitpid(-pid, &other, 0) > 0 || errno == EINTR) {
      }
      r.exit_code = exit_code_of(status);
      r.killed = r.exit_code == 128 + SIGKILL;
      r.out = slurp(output);
      ::unlink(output.c_str());
      return r;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limit_ms)) {
      ::kill(-pid, SIGKILL);
      r.out = "run did not end in time; ";
      break;
    }
  }
  r.exit_code = wait_group(pid);
  r.killed = r.exit_code == 128 + SIGKILL;
  r.out += slurp(output);
  ::unlink(output.c_str());
  return r;
}

// How a run is killed: after a delay from its start, or at the n-th change
// seen in the watched folders; the whole group (the program and the
// archivers it runs) or the program alone, whose archivers then go on to
// their own end. Neither: the run goes to its end, its changes counted.
struct KillAt {
  std::int64_t delay_us = -1;  // >= 0: this long after the start
  int nth_change = 0;          // > 0: at this change
  bool whole_group = true;
};

// A run as run_group makes it, killed as `at` says, or counted when it is
// not to be killed: result.changes holds the changes seen and
// result.elapsed_us the time from the start to the end of the program (or
// to the kill). Waits for every process of the group before it returns.
struct KilledRun {
  GroupResult result;
  int changes = 0;
  std::int64_t elapsed_us = 0;
};

inline KilledRun run_killed(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::vector<std::string>& env,
                            const std::vector<std::string>& watched, const KillAt& at,
                            int limit_ms = 120000) {
  KilledRun k;
  GroupResult& r = k.result;
  std::string output = cwd + "/.run.output";
  ::unlink(output.c_str());
  const bool by_time = at.delay_us >= 0;
  FolderWatch watch;
  if (!by_time)
    for (const std::string& f : watched) watch.watch(f);
  auto start = std::chrono::steady_clock::now();
  auto since_start = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  pid_t pid = spawn_in_group(program, args, cwd, env, output);
  if (pid < 0) {
    r.out = "cannot start " + program;
    return k;
  }
  auto handler = [&](const FolderEvent& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      r.events_lost = true;
      return false;
    }
    ++k.changes;
    return at.nth_change > 0 && k.changes == at.nth_change;
  };
  bool ended = false;
  int status = 0;
  for (;;) {
    bool kill_now = false;
    if (by_time) {
      std::int64_t left = at.delay_us - since_start();
      if (left <= 0)
        kill_now = true;
      else
        ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(left, 1000)));
    } else if (watch.next(2, handler)) {
      kill_now = true;
    }
    if (kill_now) {
      ::kill(at.whole_group ? -pid : pid, SIGKILL);
      r.triggered = true;
      k.elapsed_us = since_start();
      break;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      k.elapsed_us = since_start();
      // The changes the program made just before its end.
      if (!by_time)
        while (watch.next(0, handler)) {
        }
      break;
    }
    if (since_start() > std::int64_t{limit_ms} * 1000) {
      ::kill(-pid, SIGKILL);
      r.out = "run did not end in time; ";
      break;
    }
  }
  if (ended) {
    int other = 0;
    while (::waitpid(-pid, &other, 0) > 0 || errno == EINTR) {
    }
    r.exit_code = exit_code_of(status);
  } else {
    r.exit_code = wait_group(pid);
  }
  r.killed = r.triggered && r.exit_code == 128 + SIGKILL;
  r.out += slurp(output);
  ::unlink(output.c_str());
  return k;
}

// Runs the program to its end, as run_program does, but without touching
// our own current folder, so that threads may run programs side by side.
// out holds standard output and standard error together.
inline RunResult run_sync(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::vector<std::string>& env = {},
                          const std::string& input = "") {
  RunResult r;
  char out_tmpl[] = "/tmp/marlvex-out-XXXXXX";
  int out_fd = ::mkstemp(out_tmpl);
  if (out_fd >= 0) ::close(out_fd);
  std::string in_path;
  if (!input.empty()) {
    char in_tmpl[] = "/tmp/marlvex-in-XXXXXX";
    int in_fd = ::mkstemp(in_tmpl);
    if (in_fd >= 0) {
      if (::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        r.err = "cannot write the input";
      ::close(in_fd);
      in_path = in_tmpl;
    }
  }
  pid_t pid = spawn_in_group(program, args, cwd, env, out_tmpl, in_path);
  if (pid >= 0) r.exit_code = wait_group(pid);
  r.out = slurp(out_tmpl);
  ::unlink(out_tmpl);
  if (!in_path.empty()) ::unlink(in_path.c_str());
  return r;
}

inline std::int64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

}  // namespace marlvex::testing
