// The base lock against other processes, which take it with classic record
// locks as a DOS emulator does, and against a second open of the same file
// in this process.
#include "host/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

// A classic record lock (F_SETLK), as the emulator takes a DOS region lock.
bool classic_lock(int fd, short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, F_SETLK, &fl) == 0;
}

// Whether another process could take a classic lock on the region now.
bool free_for_another_process(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    _exit(classic_lock(fd, F_WRLCK, kBaseLockOffset, kBaseLockLength) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BaseLock, AnotherProcessHoldingTheRegionExcludesUsUntilItReleases) {
  ScratchDir d;
  write_bytes(d / "MSGS", std::string(128, '\0'));
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open((d / "MSGS").c_str(), O_RDWR);
    char c = classic_lock(fd, F_WRLCK, kBaseLockOffset, kBaseLockLength) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    classic_lock(fd, F_UNLCK, kBaseLockOffset, kBaseLockLength);
    c = 'u';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int fd = ::open((d / "MSGS").c_str(), O_RDWR);
  EXPECT_FALSE(try_lock_region(fd, kBaseLockOffset, kBaseLockLength));
  EXPECT_FALSE(try_lock_region(fd, 20, 1)) << "overlapping range";
  EXPECT_TRUE(try_lock_region(fd, 0, 16)) << "bytes outside the region stay free";
  unlock_region(fd, 0, 16);
  (void)!write(release[1], "x", 1);
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(try_lock_region(fd, kBaseLockOffset, kBaseLockLength));
  (void)!write(release[1], "x", 1);
  int status;
  waitpid(pid, &status, 0);
  ::close(fd);
}

// A classic lock would be gone with the first close of any descriptor of the
// file; ours stays with the descriptor that took it, and a second open of
// the file in this process cannot take it either.
TEST(BaseLock, BelongsToItsDescriptorNotToTheProcess) {
  ScratchDir d;
  write_bytes(d / "MSGS", std::string(128, '\0'));
  int holder = ::open((d / "MSGS").c_str(), O_RDWR);
  ASSERT_TRUE(try_lock_region(holder, kBaseLockOffset, kBaseLockLength));
  EXPECT_FALSE(free_for_another_process(d / "MSGS"));

  int second = ::open((d / "MSGS").c_str(), O_RDWR);
  EXPECT_FALSE(try_lock_region(second, kBaseLockOffset, kBaseLockLength))
      << "a second open of the file is another holder";
  ::close(second);
  EXPECT_FALSE(free_for_another_process(d / "MSGS")) << "closing another descriptor keeps it";

  EXPECT_TRUE(unlock_region(holder, kBaseLockOffset, kBaseLockLength));
  EXPECT_TRUE(free_for_another_process(d / "MSGS"));
  ASSERT_TRUE(try_lock_region(holder, kBaseLockOffset, kBaseLockLength));
  ::close(holder);
  EXPECT_TRUE(free_for_another_process(d / "MSGS")) << "closing its descriptor releases it";
}

}  // namespace
}  // namespace marlvex::host
