/*
 * Starts peer programs with fork and exec, polls them with a non-blocking waitpid and ends them by
 * signalling their process group. A pid above zero marks a child not yet reaped; running()
 * collects an ordinary end, and wait() and stop() both go through it. run_to_end() takes one child
 * through start, wait and, at the limit, stop, with a temporary file gathering its output. The
 * other helpers find programs and a port, and read back files and folders.
 */
#include "interop/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace marlvex::interop {

namespace fs = std::filesystem;

namespace {

constexpr milliseconds kPollInterval{10};
constexpr milliseconds kStopGrace{3000};

// Exit code 3 stays 3 and a death by SIGKILL (9) becomes 137, so a decoded end is never negative
// and -1 stays free to mean no result.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Child::Child(Child&& other) noexcept : pid_(other.pid_), exit_code_(other.exit_code_) {
  // The source must forget the pid, or both destructors would signal and wait for the same
  // process.
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first; once its pid is overwritten nothing could reap it.
    stop();
    pid_ = other.pid_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
  }
  return *this;
}

bool Child::start(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& output_path, std::string* error) {
  stop();
  std::vector<std::string> store{program};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into store's strings, so store must be complete before this loop and unchanged
  // until execv.
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child reports a failed start through this pipe; exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    // Its own process group, so that stop() also ends the processes it forks
    // (binkd runs a process per session); and it dies with the test program
    // even when that one crashes.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int failed_step = 0;
    // A parent that died before the prctl call sends no death signal any more; a changed parent
    // pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative output_path counts from the caller's folder, not from
    // cwd.
    int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
      failed_step = 1;
    else if (::chdir(cwd.c_str()) != 0)
      failed_step = 2;
    else
      ::execv(program.c_str(), argv.data());
    // Reached only on failure, as a successful execv does not return; step 0 therefore means exec
    // itself failed. The number indexes kStep in the parent.
    int e[2] = {failed_step, errno};
    [[maybe_unused]] ssize_t w = ::write(report[1], e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here: stop() may come before the child's own call
  ::close(report[1]);
  int e[2] = {0, 0};
  // Blocks until exec closes the child's write end (0 bytes, started) or the two ints arrive
  // (failed). Our own write end has to be closed before this, or the read would never see the end
  // of the pipe.
  ssize_t got = ::read(report[0], e, sizeof e);
  ::close(report[0]);
  pid_ = pid;
  exit_code_ = -1;
  if (got == static_cast<ssize_t>(sizeof e)) {
    // A child that failed to start has still to be reaped, and clearing pid_ makes started()
    // false.
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid_ = -1;
    static const char* const kStep[] = {"exec", "open its output", "chdir"};
    if (error)
      *error = "cannot start " + program + " (" + kStep[e[0]] + "): " + std::strerror(e[1]);
    return false;
  }
  return true;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // A waitpid error also counts as ended, with exit code -1, so pollers do not loop on a pid that
  // cannot be waited for.
  exit_code_ = r == pid_ ? decode_status(status) : -1;
  pid_ = -1;
  return false;
}

int Child::wait(milliseconds limit) {
  if (wait_until([this] { return !running(); }, limit)) return exit_code_;
  return -1;
}

void Child::stop() {
  if (!running()) return;
  if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
  // wait() gives -1 both at the limit and for an end without a known code; pid_ tells them apart,
  // and only a child still unreaped gets SIGKILL.
  if (wait(kStopGrace) >= 0 || pid_ <= 0) return;
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) exit_code_ = decode_status(status);
  pid_ = -1;
}

ProgramResult run_to_end(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, milliseconds limit) {
  ProgramResult result;
  char name[] = "/tmp/marlvex-interop-out-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) {
    result.failure = std::string("cannot create an output file: ") + std::strerror(errno);
    return result;
  }
  ::close(fd);
  Child child;
  if (!child.start(program, args, cwd, name, &result.failure)) {
    ::unlink(name);
    return result;
  }
  result.exit_code = child.wait(limit);
  // The child is stopped before its output is read. result.exit_code stays -1, although stop()
  // records the signal's code in the child.
  if (result.exit_code < 0) {
    child.stop();
    result.failure = program + " did not end within " + std::to_string(limit.count()) + " ms";
  }
  result.output = file_text(name);
  ::unlink(name);
  return result;
}

bool wait_until(const std::function<bool()>& done, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the clock, so a zero limit still gets one try. With a limit of 25 ms the tries
    // come at about 0, 10, 20 and 30 ms, and the last one may still succeed.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::uint16_t free_loopback_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname tells which it took; any failure leaves the
  // result 0.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

std::string find_program(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream s(path);
    for (std::string d; std::getline(s, d, ':');)
      if (!d.empty()) dirs.push_back(d);
  }
  for (const char* d : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/bin"})
    dirs.emplace_back(d);
  for (const auto& d : dirs) {
    std::string p = d + "/" + name;
    // Folders pass the X_OK test too, hence the check for a regular file.
    if (::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p)) return p;
  }
  return "";
}

::testing::AssertionResult peers_installed(const std::vector<std::string>& names) {
  static const std::map<std::string, std::string> package = {
      {"binkd", "binkd"}, {"crashmail", "crashmail"}, {"crashwrite", "crashmail"},
      {"zip", "zip"},     {"unzip", "unzip"},         {"arj", "arj"},
      {"arc", "arc"},     {"lha", "jlha-utils"},      {"lhasa", "lhasa"},
  };
  // Gathers every missing program before failing, so that one run names them all.
  std::string missing;
  for (const auto& n : names) {
    if (!find_program(n).empty()) continue;
    auto p = package.find(n);
    missing += "\n  " + n + " (Debian package " + (p == package.end() ? n : p->second) + ")";
  }
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "peer programs missing on this machine:" << missing
         << "\nscripts/setup-deps (run by scripts/test) installs them";
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> file_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec a missing folder yields an empty range instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace marlvex::interop
