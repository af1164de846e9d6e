/*
 * Starts programs, collects what they write and reports how they ended. run_child() and
 * run_children() both start through spawn(), which finds the program with locate() and, when
 * asked, connects its output to a pipe. They read that pipe to its end before wait_for() collects
 * the exit status. locate_program() and program_places() follow the same search, PATH first and
 * then adapter_dir(), to answer questions without starting anything.
 */
#include "host/child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace marlvex::host {

namespace {

// The regular-file test is needed because a folder can have execute permission too and would pass
// access().
bool is_executable(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The first executable of that name along PATH, or empty.
std::string path_match(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string p = path;
  std::size_t i = 0;
  // The <= lets an empty last entry count: "/bin:" yields "/bin" and then ".", as an empty PATH
  // entry means the current folder.
  while (i <= p.size()) {
    std::size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    const std::string dir = j > i ? p.substr(i, j - i) : std::string(".");
    if (is_executable(dir + "/" + name)) return dir + "/" + name;
    i = j + 1;
  }
  return {};
}

bool on_path(const std::string& name) { return !path_match(name).empty(); }

// A bare name is found along PATH; failing that, in our adapter folder.
std::string locate(const std::string& program) {
  if (program.find('/') != std::string::npos || on_path(program)) return program;
  std::string adapted = adapter_dir() + "/" + program;
  if (is_executable(adapted)) return adapted;
  // Found nowhere: the name goes back unchanged, so that posix_spawnp() fails and supplies the
  // error number.
  return program;
}

// Retries when a signal interrupts the wait. A child killed by signal 9 gives 128 + 9 = 137; 127
// stands for a status that could not be obtained.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace

std::string locate_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return is_executable(program) ? program : "";
  if (std::string found = path_match(program); !found.empty()) return found;
  std::string adapted = adapter_dir() + "/" + program;
  return is_executable(adapted) ? adapted : "";
}

std::string adapter_dir() {
  if (const char* d = std::getenv("MARLVEX_ADAPTERS"); d && *d) return d;
  char exe[4096];
  // readlink() adds no terminator, so one byte of the buffer is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    // For a program /usr/bin/x the folder is /usr/bin, and the candidates are /usr/bin/adapters
    // and /usr/bin/../share/marlvex/adapters.
    dir = dir.substr(0, dir.rfind('/'));
    for (const char* rel : {"/adapters", "/../share/marlvex/adapters"}) {
      struct stat st;
      std::string cand = dir + rel;
      if (::stat(cand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return cand;
    }
  }
#ifdef MARLVEX_ADAPTER_DIR
  return MARLVEX_ADAPTER_DIR;
#else
  return "adapters";
#endif
}

namespace {

// A started child: its pid and, when its output is read, the reading end of
// its pipe (-1 otherwise).
struct Spawned {
  bool started = false;
  int error = 0;
  pid_t pid = 0;
  int output = -1;
};

Spawned spawn(const std::string& program, const std::vector<std::string>& args, bool piped) {
  Spawned s;
  std::string path = locate(program);
  std::vector<std::string> argv_store;
  // The child sees the name as the caller gave it in argv[0], even when it was found in the
  // adapter folder.
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_store, which must not change or go away until the spawn is done.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Empties our buffers first, so that earlier output of ours comes before what a child writes to
  // the same streams.
  std::fflush(stdout);
  std::fflush(stderr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipefd[2] = {-1, -1};
  if (piped) {
    // Close-on-exec keeps both ends out of other children; one that held this writing end would
    // delay the end of file. The copies made by dup2 stay open in the child.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      s.error = errno;
      posix_spawn_file_actions_destroy(&actions);
      return s;
    }
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDERR_FILENO);
  }
  int rc = ::posix_spawnp(&s.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the writing end has to go, or the reader would never see the end of file.
  if (piped) ::close(pipefd[1]);
  // posix_spawnp() returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    if (piped) ::close(pipefd[0]);
    s.error = rc;
    return s;
  }
  s.started = true;
  s.output = pipefd[0];
  return s;
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const OutputSink& sink) {
  ChildResult result;
  Spawned s = spawn(program, args, static_cast<bool>(sink));
  result.error = s.error;
  if (!s.started) return result;
  result.started = true;
  if (sink) {
    char buf[4096];
    for (;;) {
      // Reading comes before waiting: a child blocked on a full pipe would never exit.
      ssize_t n = ::read(s.output, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sink(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    ::close(s.output);
  }
  result.exit_code = wait_for(s.pid);
  return result;
}

std::vector<ChildOutcome> run_children(const std::vector<ChildJob>& jobs) {
  std::vector<ChildOutcome> outcomes(jobs.size());
  std::vector<Spawned> children;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    children.push_back(spawn(jobs[i].program, jobs[i].args, true));
    outcomes[i].result.started = children[i].started;
    outcomes[i].result.error = children[i].error;
  }
  // Every pipe is read until its child closes it, whichever writes first,
  // so that no child waits on a full pipe.
  for (;;) {
    std::vector<pollfd> open;
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < children.size(); ++i) {
      // Skips children that did not start and those whose pipe has been closed already.
      if (children[i].output < 0) continue;
      open.push_back({children[i].output, POLLIN, 0});
      owner.push_back(i);
    }
    if (open.empty()) break;
    if (::poll(open.data(), open.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < open.size(); ++k) {
      // A hang-up sets revents as well; the read then returns 0 and the pipe is closed below.
      if (open[k].revents == 0) continue;
      Spawned& child = children[owner[k]];
      char buf[4096];
      ssize_t n = ::read(child.output, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        outcomes[owner[k]].output.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      ::close(child.output);
      child.output = -1;
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    // A pipe is still open here only after poll() failed. It is closed before the wait, so that a
    // child still writing gets an error instead of blocking for good.
    if (children[i].output >= 0) ::close(children[i].output);
    if (children[i].started) outcomes[i].result.exit_code = wait_for(children[i].pid);
  }
  return outcomes;
}

int processor_count() {
  // sysconf() gives -1 when the number is unknown, which also becomes 1.
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int>(n);
}

std::string program_places(const std::string& program) {
  if (program.find('/') != std::string::npos) return "Program " + program;
  const char* path = std::getenv("PATH");
  return "Program " + program + ", looked for along PATH (" + (path != nullptr ? path : "") +
         ") and in " + adapter_dir();
}

}  // namespace marlvex::host
