// One run at a time on an installation: the real marlvex binary on the hub of
// the crash test (three links, a feed of a thousand messages in six bundles).
// A second run that starts while the first holds the run lock waits for it,
// says so once and naming the holder, and then does its own work; every
// message is stored once and every echomail reaches every link. A run that
// cannot get the lock in time gives up with a fatal error and leaves
// everything as it was; a killed run leaves no lock behind; LIST never waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crash/crash_hub.h"

namespace marlvex::testing::crash {
namespace {

const char kGateClosed[] = "gate.closed";
const char kGateReached[] = "gate.reached";

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string waiting_note(pid_t holder) {
  return "Waiting for the run of process " + std::to_string(holder) +
         " to end (it holds MARLVEX.LCK)...\n";
}

// Waits until the condition holds, at most the time given.
bool eventually(const std::function<bool()>& condition, int limit_ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(10000);
  }
  return true;
}

// Every file of the installation and its bytes, the log and the lock file aside.
std::map<std::string, std::string> snapshot(const std::string& d) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(d)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), d).string();
    if (rel == "MARLVEX.LOG" || rel == "MARLVEX.LCK") continue;
    files[rel] = read_bytes(e.path().string());
  }
  return files;
}

// The lock as another process would hold it: a write lock on the lock file.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &fl) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

class RunLock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have("zip") || !have("unzip") || !have("arj")) return;
    become_subreaper();
    template_ = new ScratchDir;
    feed_ = new Feed(build_template(template_->path() + "/hub", 60));
    // The unarchiver of ZIP bundles, in front of our adapter: while the
    // gate is closed, the run that calls it waits there, holding the lock.
    const std::string fake = template_->path() + "/fake";
    write_bytes(fake + "/PKUNZIP", std::string("#!/bin/sh\n") + "if [ -e " + kGateClosed +
                                       " ]; then\n"
                                       "  : >" +
                                       kGateReached + "\n  while [ -e " + kGateClosed +
                                       " ]; do sleep 0.02; done\n"
                                       "fi\n"
                                       "exec '" +
                                       kAdapterDir + "/PKUNZIP' \"$@\"\n");
    fs::permissions(fake + "/PKUNZIP", fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    delete feed_;
    delete template_;
  }

  static bool have(const char* tool) {
    return run_sync("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
  }

  void SetUp() override {
    if (feed_ == nullptr)
      GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
    fs::copy(template_->path() + "/hub", d.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    write_bytes(d / "MARLVEX.CFG", config_text(d.path()));
  }

  std::vector<std::string> env(const std::string& wait = "") const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> e{
        "TZ=UTC", kNow, "MARLVEX_ADAPTERS=" + kAdapterDir,
        "PATH=" + template_->path() + "/fake:" + (path != nullptr ? path : "/usr/bin:/bin")};
    if (!wait.empty()) e.push_back("MARLVEX_LOCK_WAIT=" + wait);
    return e;
  }

  // Starts a run in its group, its output into the file.
  pid_t start(const std::string& command, const std::string& output) {
    pid_t pid = spawn_in_group(MARLVEX_BINARY, {command}, d.path(), env(), output);
    EXPECT_GT(pid, 0);
    return pid;
  }

  // Starts the first run and waits until it sits at the closed gate.
  pid_t start_at_the_gate(const std::string& command) {
    write_bytes(d / kGateClosed, "");
    pid_t first = start(command, d / "first.out");
    EXPECT_TRUE(eventually([&] { return fs::exists(d / kGateReached); }))
        << "the first run never unpacked: " << slurp(d / "first.out");
    return first;
  }

  static ScratchDir* template_;
  static Feed* feed_;
  ScratchDir d;
};

ScratchDir* RunLock::template_ = nullptr;
Feed* RunLock::feed_ = nullptr;

struct Overlap {
  const char* command;
  // Bundles that arrive only once the first run has listed the inbound, so
  // that the second run has mail of its own to toss and forward.
  std::vector<std::string> late;
};

void PrintTo(const Overlap& o, std::ostream* os) { *os << o.command; }

class OverlappingRuns : public RunLock, public ::testing::WithParamInterface<Overlap> {};

TEST_P(OverlappingRuns, TheSecondWaitsAndEveryMessageIsStoredAndSentOnce) {
  const Overlap& c = GetParam();
  fs::create_directories(d / "late");
  for (const std::string& b : c.late) fs::rename(d / ("in/" + b), d / ("late/" + b));
  pid_t first = start_at_the_gate(c.command);
  for (const std::string& b : c.late) fs::rename(d / ("late/" + b), d / ("in/" + b));
  pid_t second = start(c.command, d / "second.out");
  EXPECT_TRUE(eventually([&] {
    return slurp(d / "second.out").find("Waiting") != std::string::npos;
  })) << "the second run did not wait: "
      << slurp(d / "second.out");
  fs::remove(d / kGateClosed);
  EXPECT_EQ(wait_group(first), 0) << slurp(d / "first.out");
  EXPECT_EQ(wait_group(second), 0) << slurp(d / "second.out");

  const std::string first_out = slurp(d / "first.out");
  const std::string second_out = slurp(d / "second.out");
  EXPECT_EQ(count_of(first_out, "Waiting"), 0u) << first_out;
  EXPECT_EQ(count_of(second_out, "Waiting"), 1u) << second_out;
  EXPECT_EQ(count_of(second_out, waiting_note(first)), 1u) << second_out;

  std::set<std::string> imported;
  const bool import = std::string(c.command) == "IMPORT";
  if (import)
    for (const FeedBundle& b : feed_->bundles) imported.insert(b.packets.begin(), b.packets.end());
  Findings f = inspect(d.path(), *feed_, imported, import);
  for (const std::string& fault : f.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(f.stored_twice, 0);
  EXPECT_EQ(f.lost_duplicates, 0);
  EXPECT_EQ(f.forwarded_twice, 0);
  EXPECT_EQ(f.bbs_twice, 0);
  EXPECT_EQ(f.echoed_back, 0);
  EXPECT_EQ(f.messages, static_cast<int>(feed_->messages.size()) - 1);  // the AreaFix request aside
}

INSTANTIATE_TEST_SUITE_P(Commands, OverlappingRuns,
                         ::testing::Values(
                             // Both find the same bundles in the inbound.
                             Overlap{"IMPORT", {}},
                             // Both toss, and both forward under the same clock.
                             Overlap{"TOSS", {"0000FFF9.MO1", "0000FFFB.MO0"}}),
                         [](const auto& info) { return std::string(info.param.command); });

// Every command that moves mail or changes the state waits for the lock; once
// the waiting time is over it gives up, and nothing has been touched.
TEST_F(RunLock, ARunThatCannotGetTheLockGivesUpAndTouchesNothing) {
  // A state file to leave alone.
  ASSERT_EQ(run_sync(MARLVEX_BINARY, {"SET", "ECHO1", "0"}, d.path(), env()).exit_code, 0);
  const std::map<std::string, std::string> before = snapshot(d.path());
  HeldLock lock(d / "MARLVEX.LCK");
  ASSERT_TRUE(lock.held());
  const std::string error = "ERROR: The run of process " + std::to_string(::getpid()) +
                            " still holds MARLVEX.LCK after 1 second, gave up!";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"EXPORT"}, {"IMPORT"}, {"TOSS", "DOOR"}, {"SET", "ECHO1", "TOP"}, {"STAT", "RESET"}}) {
    SCOPED_TRACE(args[0]);
    const std::string log_before = read_bytes(d / "MARLVEX.LOG");
    RunResult r = run_sync(MARLVEX_BINARY, args, d.path(), env("1"));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(count_of(r.out, waiting_note(::getpid())), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, error + "\n"), 1u) << r.out;
    EXPECT_EQ(r.out.find("Normal exit"), std::string::npos) << r.out;
    // The log: this run's start line, then the error, and nothing else.
    std::string line = read_bytes(d / "MARLVEX.LOG").substr(log_before.size());
    EXPECT_NE(line.find(args[0]), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.find("\r\n             ")), "\r\n             " + error) << line;
  }
  EXPECT_EQ(snapshot(d.path()), before);
}

TEST_F(RunLock, ListReadsWhileTheLockIsHeld) {
  HeldLock lock(d / "MARLVEX.LCK");
  ASSERT_TRUE(lock.held());
  RunResult r = run_sync(MARLVEX_BINARY, {"LIST", "ALL"}, d.path(), env("0"));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ECHO3"), std::string::npos) << r.out;
}

// The lock is the kernel's, on an open file: it ends with the process that
// held it, whatever killed it, and the lock file that stays behind holds nothing.
TEST_F(RunLock, AKilledRunLeavesNoLockBehind) {
  pid_t first = start_at_the_gate("TOSS");
  ASSERT_EQ(::kill(-first, SIGKILL), 0);
  EXPECT_EQ(wait_group(first), 128 + SIGKILL);
  fs::remove(d / kGateClosed);
  EXPECT_TRUE(fs::exists(d / "MARLVEX.LCK"));

  RunResult r = run_sync(MARLVEX_BINARY, {"TOSS"}, d.path(), env("0"));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
  Findings f = inspect(d.path(), *feed_);
  for (const std::string& fault : f.faults) ADD_FAILURE() << fault;
}

// The log gets each entry as it is made: a run killed in the middle shows
// in MARLVEX.LOG how far it got, its start line and its export included.
TEST_F(RunLock, AKilledRunsLogShowsHowFarItGot) {
  pid_t first = start_at_the_gate("TOSS");
  ASSERT_EQ(::kill(-first, SIGKILL), 0);
  EXPECT_EQ(wait_group(first), 128 + SIGKILL);
  fs::remove(d / kGateClosed);
  const std::string log = read_bytes(d / "MARLVEX.LOG");
  EXPECT_NE(log.find("TOSS"), std::string::npos) << log;
  EXPECT_NE(log.find("Export (1):"), std::string::npos) << log;
  EXPECT_EQ(log.find("Normal exit"), std::string::npos) << log;
}

}  // namespace
}  // namespace marlvex::testing::crash
