// The marlvex binary as a PCBoard door: the FOSSIL device is the slave side
// of a pseudo-terminal pair and the test reads what the caller receives on
// the master side. Also the console on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "door/pty.h"
#include "support/run_binary.h"

namespace marlvex {
namespace {

using testing::PcboardSys;
using testing::Pty;
using testing::read_bytes;
using testing::run_marlvex;
using testing::ScratchDir;
using testing::write_bytes;

// 1993-06-05 21:49:00 UTC, a Saturday.
const char kNow[] = "MARLVEX_NOW=739316940";
const char kStamp[] = "Jun  5 1993, 21:49 (Sat)";
const char kBanner[] = " - Fido to PCBoard mail converter";
const char kEntry[] = "\n             ";  // a new log entry: line end and 13 blanks
const char kSummary[] =
    "Summary: 0 packets, 0 stored, 0 duplicates, 0 lost, 0 forwarded, 0 exported, 0 set aside";

// The version line of this build.
const std::string kVersion = std::string("\r\nMarlvex 1.2 ") + MARLVEX_VERSION_SUFFIX;

// A folder the BBS has started the door in: the configuration names the
// PCBOARD directory, which holds PCBOARD.SYS.
struct DoorFolder {
  ScratchDir dir;
  explicit DoorFolder(const PcboardSys& sys) {
    write_bytes(dir / "MARLVEX.CFG", "ORIGIN 2:280/1\nPCBOARD pcb\n");
    write_bytes(dir / "pcb/PCBOARD.SYS", sys.bytes());
  }
  // MARLVEX.CNF cannot be created: a fatal error once the banner and the
  // user entry have gone out.
  void break_state_file() {
    std::filesystem::create_symlink(dir / "gone/MARLVEX.CNF", dir / "MARLVEX.CNF");
  }
  std::string log() { return read_bytes(dir / "MARLVEX.LOG"); }
};

std::vector<std::string> env_for(const Pty& pty) {
  return {kNow, "MARLVEX_FOSSIL_DEVICE=" + pty.slave_path()};
}

TEST(DoorRun, CallerGetsBannerEntriesAndErrorReport) {
  for (char graphics : {'Y', 'N'}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    PcboardSys sys;
    sys.graphics = graphics;
    DoorFolder d(sys);
    d.break_state_file();
    auto r = run_marlvex(d.dir.path(), {"export", "door"}, env_for(pty));
    EXPECT_EQ(r.exit_code, 1) << graphics;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no control sequences on a non-terminal";
    std::string bold = graphics == 'Y' ? "\x1b[1m" : "";
    std::string normal = graphics == 'Y' ? "\x1b[0m" : "";
    std::string error = "Cannot open MARLVEX.CNF\n\a";
    EXPECT_EQ(pty.read_until(error),
              bold + kVersion + normal + kBanner + "\r" +  // the banner
                  kEntry + "\rUser     : JOHN DOE" +       // an entry: its blanks, then CR
                  kEntry + "\r" + error)                   // the error's line end and bell
        << graphics;
    EXPECT_EQ(r.err.rfind(error, 0), 0u) << r.err;
    EXPECT_EQ(d.log(), std::string("\r\n\r\n") + kStamp +
                           " EXPORT DOOR\r\n             "
                           "User     : JOHN DOE\r\n             Cannot open MARLVEX.CNF");
    termios t = pty.slave_termios();
    EXPECT_EQ(cfgetospeed(&t), B38400) << "the port is left as the start-up set it";
    EXPECT_FALSE(t.c_oflag & OPOST);
  }
}

// A whole door run to its normal end: the caller gets the banner, the user
// entry, the closing line after a CR, and the closing line ends.
TEST(DoorRun, NormalEndReachesTheCaller) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  DoorFolder d(PcboardSys{});
  auto r = run_marlvex(d.dir.path(), {"EXPORT", "DOOR"}, env_for(pty));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(pty.read_until("\n\r\n\r"), "\x1b[1m" + kVersion + "\x1b[0m" + kBanner + "\r" + kEntry +
                                            "\rUser     : JOHN DOE" + kEntry + "\r" + kSummary +
                                            "\r\n" + kStamp + " Normal exit\n\r\n\r");
  EXPECT_EQ(d.log(), std::string("\r\n\r\n") + kStamp + " EXPORT DOOR" +
                         "\r\n             User     : JOHN DOE\r\n             " + kSummary +
                         "\r\n" + kStamp + " Normal exit");
}

TEST(DoorRun, LocalCallerAndMissingDriverSendNothing) {
  struct Case {
    char com_port;
    const char* connect;
    bool device;
    const char* out;  // begins standard output
    const char* err;
  } cases[] = {
      {'0', "38400", true, "LOCAL mode\n", ""},
      {'1', "LOCAL", true, "LOCAL mode\n", ""},
      {'1', "38400", false, "\r\nMarlvex", "Unable to initialize Fossil driver! LOCAL mode.\n\a"},
  };
  for (const auto& c : cases) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    PcboardSys sys;
    sys.com_port = c.com_port;
    sys.connect = c.connect;
    DoorFolder d(sys);
    d.break_state_file();
    std::vector<std::string> env = {
        kNow, "MARLVEX_FOSSIL_DEVICE=" + (c.device ? pty.slave_path() : d.dir / "no-tty")};
    auto r = run_marlvex(d.dir.path(), {"EXPORT", "DOOR"}, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(d.log().find("User"), std::string::npos) << "no user entry outside door mode";
    EXPECT_EQ(pty.read_now(), "") << c.com_port << c.connect;
    EXPECT_TRUE(pty.slave_termios().c_lflag & ICANON) << "the line was never set up";
  }
}

TEST(DoorRun, MissingPcboardSysIsFatal) {
  ScratchDir d;
  write_bytes(d / "MARLVEX.CFG", "ORIGIN 2:280/1\nPCBOARD pcb\n");
  auto r = run_marlvex(d.path(), {"EXPORT", "DOOR"}, {kNow});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Cannot open pcb\\PCBOARD.SYS\n\aHost path: " + d.path() +
                       "/pcb/PCBOARD.SYS\nNo such file or directory\n");
  EXPECT_EQ(r.out.find("Marlvex"), std::string::npos) << "nothing after a fatal error";
}

// Starts marlvex in the folder without waiting; standard output goes to the
// given terminal, or to a file in the folder when there is none.
pid_t start_marlvex(const std::string& cwd, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env, int terminal = -1) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back("TZ=UTC");
  envs.insert(envs.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv_store{MARLVEX_BINARY};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (terminal >= 0)
    posix_spawn_file_actions_adddup2(&fa, terminal, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, ".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, ".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, MARLVEX_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool exited(pid_t pid, int& code) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

TEST(DoorRun, CallerHangingUpDoesNotStopTheRun) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  DoorFolder d(PcboardSys{});
  // The line takes nothing, so the program is still trying to send the
  // banner when the caller hangs up.
  ASSERT_EQ(tcflow(pty.slave(), TCOOFF), 0);
  pid_t pid = start_marlvex(d.dir.path(), {"EXPORT", "DOOR"}, env_for(pty));
  ASSERT_GT(pid, 0);
  int code = -1;
  bool done = false;
  // Hang up once the program has set up the line (raw mode).
  while (!(done = exited(pid, code)) && (pty.slave_termios().c_lflag & ICANON))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(done) << "the program ended before the caller could hang up";
  pty.hang_up();
  code = wait_exit(pid);
  EXPECT_EQ(code, 0);
  // The run went on to its normal end, in the log and on the screen.
  EXPECT_EQ(d.log(), std::string("\r\n\r\n") + kStamp +
                         " EXPORT DOOR\r\n             "
                         "User     : JOHN DOE\r\n             " + kSummary + "\r\n" + kStamp +
                         " Normal exit");
  std::string out = read_bytes(d.dir / ".stdout");
  EXPECT_NE(out.find("ORIGIN 2:280/1\n"), std::string::npos) << out;
}

TEST(Console, OnATerminalClearsTheScreenAndShowsTheVersionBold) {
  Pty console;
  ASSERT_TRUE(console.ok());
  termios t = console.slave_termios();
  cfmakeraw(&t);  // what the program writes, unchanged
  ASSERT_EQ(tcsetattr(console.slave(), TCSANOW, &t), 0);
  ScratchDir d;
  pid_t pid = start_marlvex(d.path(), {}, {kNow}, console.slave());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit(pid), 1);
  std::string screen = console.read_until("MARLVEX.DOC\n");
  EXPECT_EQ(screen.rfind("\x1b[2J\x1b[H\x1b[1m" + kVersion + "\x1b[0m" + kBanner + "\r\n", 0), 0u)
      << screen;
}

}  // namespace
}  // namespace marlvex
