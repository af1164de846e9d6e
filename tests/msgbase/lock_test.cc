// The base lock against a second process, which takes the region with a
// classic record lock as the BBS in a DOS emulator does.
#include "host/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base_fixture.h"
#include "msgbase/append.h"
#include "msgbase/msg_base.h"

namespace marlvex::msgbase {
namespace {

using fixture::build_base;
using fixture::make_run;
using fixture::write_base;
using testing::ScratchDir;

// A classic record lock on bytes 16 to 21 (F_SETLK), or its release.
bool classic_lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = host::kBaseLockOffset;
  fl.l_len = host::kBaseLockLength;
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

// A child process that holds the lock on bytes 16 to 21 of a file until it
// is told to release it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    if (pipe(to_child_) != 0 || pipe(from_child_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR);
      char c = classic_lock(fd, F_WRLCK) ? 'y' : 'n';
      (void)!write(from_child_[1], &c, 1);
      (void)!read(to_child_[0], &c, 1);  // release
      classic_lock(fd, F_UNLCK);
      (void)!write(from_child_[1], "u", 1);
      (void)!read(to_child_[0], &c, 1);  // end
      _exit(0);
    }
    char c = 0;
    locked_ = read(from_child_[0], &c, 1) == 1 && c == 'y';
  }
  ~LockHolder() {
    release();
    (void)!write(to_child_[1], "e", 1);
    int status;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) ::close(fd);
  }
  bool locked() const { return locked_; }
  // Returns once the child has let go of the lock.
  void release() {
    if (!locked_) return;
    char c;
    (void)!write(to_child_[1], "r", 1);
    (void)!read(from_child_[0], &c, 1);
    locked_ = false;
  }

 private:
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Whether another process can take the lock at this moment.
bool free_for_another_process(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    _exit(classic_lock(fd, F_WRLCK) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BaseLock, RetriesWhileHeldThenOpensWhenReleased) {
  for (bool terminal : {false, true}) {
    ScratchDir d;
    write_base(d.path(), build_base(1, 3));
    LockHolder holder(d / "MSGS");
    ASSERT_TRUE(holder.locked());
    // The holder lets go during the third wait.
    std::vector<int> waits;
    set_lock_retry_wait([&](int attempt) {
      waits.push_back(attempt);
      if (attempt == 3) holder.release();
    });
    frame::Run run = make_run(d.path(), true);
    run.out.console = host::Console(terminal);
    MsgBase base;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(open_msg_base(run, base, 0, nullptr, BaseOpenMode::kAppend), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    set_lock_retry_wait({});

    EXPECT_EQ(waits, (std::vector<int>{1, 2, 3}));
    if (terminal) {
      EXPECT_EQ(out,
                "\x1b"
                "7Cannot lock message base, retry (1)...\x1b"
                "8"
                "\x1b"
                "7Cannot lock message base, retry (2)...\x1b"
                "8"
                "\x1b"
                "7Cannot lock message base, retry (3)...\x1b"
                "8"
                "\x1b[K");
    } else {
      EXPECT_EQ(out,
                "Cannot lock message base, retry (1)...\n"
                "Cannot lock message base, retry (2)...\n"
                "Cannot lock message base, retry (3)...\n");
    }
    EXPECT_EQ(base.high, 3);
    EXPECT_FALSE(free_for_another_process(d / "MSGS")) << "the base is ours while it is open";
    close_msg_base(run, base);
    EXPECT_TRUE(free_for_another_process(d / "MSGS")) << "closing unlocks";
  }
}

TEST(BaseLock, HeldForLongerThanTheAttemptsIsFatal) {
  ScratchDir d;
  write_base(d.path(), build_base(1, 3));
  LockHolder holder(d / "MSGS");
  ASSERT_TRUE(holder.locked());
  frame::Run run = make_run(d.path(), true);
  MsgBase base;
  // Each wait leaves a mark on standard error: 28 waits between 29 attempts.
  set_lock_retry_wait([](int attempt) { std::fprintf(stderr, "[wait %d]", attempt); });
  EXPECT_EXIT(open_msg_base(run, base, 0, nullptr, BaseOpenMode::kAppend),
              ::testing::ExitedWithCode(1), "\\[wait 28\\]Cannot lock .*/MSGS\n");
  set_lock_retry_wait({});
}

TEST(BaseLock, NoLockWithNetworkOffOrInReadMode) {
  struct Case {
    bool network;
    BaseOpenMode mode;
  };
  for (const Case& c : {Case{false, BaseOpenMode::kAppend}, Case{false, BaseOpenMode::kUpdate},
                        Case{true, BaseOpenMode::kRead}}) {
    ScratchDir d;
    write_base(d.path(), build_base(1, 3));
    LockHolder holder(d / "MSGS");
    ASSERT_TRUE(holder.locked());
    set_lock_retry_wait([](int) { ADD_FAILURE() << "a lock was tried"; });
    frame::Run run = make_run(d.path(), c.network);
    MsgBase base;
    std::int32_t start = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(open_msg_base(run, base, 0, &start, c.mode), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    set_lock_retry_wait({});
    close_msg_base(run, base);
  }
}

// The import keeps one lock from the first message of an area to the close.
TEST(BaseLock, HeldAcrossAppendsUntilTheAreaIsClosed) {
  ScratchDir d;
  write_base(d.path(), build_base(1, 3));
  frame::Run run = make_run(d.path(), true);
  MsgBase base;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(select_area_base(run, base, "ECHO1"), kAreaBaseOpen);
  InboundMessage msg;
  msg.date = "07 Mar 94  09:05:11";
  append_message(run, base, msg, {});
  EXPECT_FALSE(free_for_another_process(d / "MSGS"));
  close_area_base(run, base);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(free_for_another_process(d / "MSGS"));
}

// Two areas on one MSGS file (the second through a symbolic link to the
// folder) hold the one lock of the one open base: neither the end of a
// packet, which closes the waiting bases, nor another descriptor of the file
// closed meanwhile lets it go before the base is closed.
TEST(BaseLock, TwoAreasOnOneBaseKeepTheLockUntilTheBaseIsClosed) {
  ScratchDir d;
  write_base(d.path(), build_base(1, 3));
  std::filesystem::create_directory_symlink(d.path(), d / "link");
  frame::Run run = make_run(d.path(), true);
  run.cfg.areas[1].base_dir = d / "link/";
  set_lock_retry_wait([](int) { ADD_FAILURE() << "the base was locked against itself"; });
  MsgBase base;
  WaitingBases waiting;
  InboundMessage msg;
  msg.date = "07 Mar 94  09:05:11";
  ::testing::internal::CaptureStdout();
  for (const char* tag : {"ECHO1", "DUPES", "ECHO1", "DUPES"}) {
    ASSERT_EQ(select_area_base(run, base, tag, &waiting), kAreaBaseOpen);
    append_message(run, base, msg, {});
    EXPECT_FALSE(free_for_another_process(d / "MSGS")) << tag;
  }
  close_waiting_bases(run, waiting);
  EXPECT_FALSE(free_for_another_process(d / "MSGS")) << "the packet's end";
  host::File reader = host::File::open(d / "link/MSGS", "rb");
  ASSERT_TRUE(reader);
  reader.close();
  EXPECT_FALSE(free_for_another_process(d / "MSGS")) << "another descriptor closed";
  close_area_base(run, base);
  ::testing::internal::GetCapturedStdout();
  set_lock_retry_wait({});
  EXPECT_TRUE(free_for_another_process(d / "MSGS"));
  EXPECT_EQ(fixture::numbers_on_disk(d.path()).high, 7);
}

}  // namespace
}  // namespace marlvex::msgbase
