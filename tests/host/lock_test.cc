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

// The lock only excludes other processes, so the holder is a child process.
TEST(BaseLock, ExcludesAnotherProcessUntilReleased) {
  ScratchDir d;
  write_bytes(d / "MSGS", std::string(128, '\0'));
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open((d / "MSGS").c_str(), O_RDWR);
    char c = try_lock_region(fd, kBaseLockOffset, kBaseLockLength) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    unlock_region(fd, kBaseLockOffset, kBaseLockLength);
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

}  // namespace
}  // namespace marlvex::host
