// Files synced together: every file of the group is synced and each one it
// adopted closed, whatever fails; a failure names its file; a staged file
// handed to a group is written whole and reaches its place by the commit.
#include "host/sync_group.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/file.h"
#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}

TEST(SyncGroup, SyncsEveryFileAndClosesOnlyThoseItAdopted) {
  // More files than the group has threads, so that a thread takes several.
  ScratchDir d;
  std::vector<int> kept;
  std::vector<int> adopted;
  SyncGroup group;
  for (int i = 0; i < 40; ++i) {
    const int fd = open_for_writing(d / ("F" + std::to_string(i)));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    if (i % 2 == 0) {
      kept.push_back(fd);
      group.add(fd, "kept");
    } else {
      adopted.push_back(fd);
      group.adopt(fd, "adopted");
    }
  }
  EXPECT_TRUE(group.sync());
  EXPECT_TRUE(group.empty());
  for (int fd : kept) {
    EXPECT_TRUE(is_open(fd));
    ::close(fd);
  }
  // A descriptor left open would keep the file (and, with classic record
  // locks, the lock of a base on the same file) beyond its time.
  for (int fd : adopted) EXPECT_FALSE(is_open(fd));
}

TEST(SyncGroup, FailureNamesItsFileAndTheRestAreStillSynced) {
  ScratchDir d;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int good = open_for_writing(d / "GOOD");
  ASSERT_GE(good, 0);
  SyncGroup group;
  group.adopt(good, "GOOD");
  group.add(pipe_ends[1], "PIPE");  // a pipe cannot be synced
  group.adopt(pipe_ends[0], "PIPE END");
  errno = 0;
  EXPECT_FALSE(group.sync());
  EXPECT_EQ(group.failed_name(), "PIPE");
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(is_open(good));
  EXPECT_FALSE(is_open(pipe_ends[0]));
  EXPECT_TRUE(is_open(pipe_ends[1]));
  ::close(pipe_ends[1]);
  // The group is empty again and works for the next files.
  EXPECT_TRUE(group.sync());
  EXPECT_TRUE(group.failed_name().empty());
}

TEST(SyncGroup, StartedGroupAndAnotherSyncedMeanwhileEachGetTheirOwnResult) {
  ScratchDir d;
  auto fill = [&](SyncGroup& group, const std::string& prefix, std::vector<int>& fds) {
    for (int i = 0; i < 20; ++i) {
      const int fd = open_for_writing(d / (prefix + std::to_string(i)));
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "x", 1), 1);
      fds.push_back(fd);
      group.adopt(fd, prefix);
    }
  };
  std::vector<int> first_fds, second_fds;
  SyncGroup first;
  fill(first, "A", first_fds);
  first.start();
  // The helpers are the first group's: the second one syncs on its own.
  SyncGroup second;
  fill(second, "B", second_fds);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  second.adopt(pipe_ends[1], "PIPE");
  EXPECT_FALSE(second.sync());
  EXPECT_EQ(second.failed_name(), "PIPE");
  EXPECT_TRUE(first.wait());
  EXPECT_TRUE(first.failed_name().empty());
  for (int fd : first_fds) EXPECT_FALSE(is_open(fd));
  for (int fd : second_fds) EXPECT_FALSE(is_open(fd));
  ::close(pipe_ends[0]);
  // A started group that goes out of scope waits for its syncs first.
  {
    SyncGroup left;
    std::vector<int> fds;
    fill(left, "C", fds);
    left.start();
  }
  SyncGroup next;
  std::vector<int> next_fds;
  fill(next, "D", next_fds);
  EXPECT_TRUE(next.sync());
}

TEST(SyncGroup, StagedFileHandedToTheGroupIsWholeOnceCommitted) {
  ScratchDir d;
  write_bytes(d / "LIST", "old");
  SyncGroup group;
  StagedFile f;
  ASSERT_TRUE(f.stage(d / "LIST", std::vector<std::uint8_t>{'n', 'e', 'w'}, {}, &group, "LIST"));
  EXPECT_FALSE(group.empty()) << "its sync is the group's";
  EXPECT_EQ(read_bytes(f.temporary_path()), "new");
  EXPECT_EQ(read_bytes(d / "LIST"), "old");
  ASSERT_TRUE(f.commit());
  EXPECT_TRUE(group.sync());
  EXPECT_EQ(read_bytes(d / "LIST"), "new");
}

}  // namespace
}  // namespace marlvex::host
