// A second process holds the base lock and appends, as the BBS does, while
// the import waits for it: the import then takes the numbers as the other
// process left them, so both messages are in the MSGS file and in both
// indexes at their numbers' places. A record lock never conflicts with the
// process that holds it, so the other process is a forked child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "idx_fixture.h"
#include "msgbase/append.h"
#include "msgbase/base_writer.h"

namespace marlvex::msgbase {
namespace {

using fixture::make_run;
using fixture::numbers_on_disk;
using fixture::text_bytes;
using idx_fixture::build_idx_base;
using idx_fixture::check_on_disk;
using idx_fixture::Indexes;
using idx_fixture::write_idx_base;
using testing::read_bytes;
using testing::ScratchDir;

// Appends one message from SYSOP to the base, under its lock, through the
// same calls that pcbmsg post makes.
bool append_as_the_bbs(MsgBase& base) {
  std::array<std::uint8_t, kBaseNumbersSize> numbers{};
  if (!base.msgs.seek(0) || !base.msgs.read_exact(numbers)) return false;
  const MsgBaseHeader h = decode_msg_base_header(numbers);
  base.high = h.high;
  base.low = h.low;
  base.active = h.active;
  std::string failed;
  if (!open_base_indexes(base, "r+b", true, failed)) return false;
  position_indexes(base, static_cast<std::int64_t>(h.high) + 1 - h.low);
  MsgHeader header;
  header.date = "04-05-24";
  header.time = "10:00";
  header.to = "ALL";
  header.from = "THE BBS";
  base.msgs.seek(0, SEEK_END);
  write_message(base, header, text_bytes("From the BBS\xE3"));
  write_base_numbers(base);
  base.index.close();
  base.idx.close();
  return true;
}

// The child: takes the lock, says so, waits for the word to append, appends,
// lets go of the lock and says so.
class AppendingLockHolder {
 public:
  explicit AppendingLockHolder(const std::string& path) {
    if (pipe(to_child_) != 0 || pipe(from_child_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      MsgBase base;
      base.msgs_path = path;
      base.msgs = host::File::open(path, "r+b");
      char c = base.msgs && try_lock_base(base.msgs) ? 'y' : 'n';
      (void)!write(from_child_[1], &c, 1);
      (void)!read(to_child_[0], &c, 1);
      c = append_as_the_bbs(base) ? 'a' : 'f';
      unlock_base(base.msgs);
      (void)!write(from_child_[1], &c, 1);
      _exit(0);
    }
    char c = 0;
    locked_ = read(from_child_[0], &c, 1) == 1 && c == 'y';
  }
  ~AppendingLockHolder() {
    if (locked_) append_and_release();
    int status;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) ::close(fd);
  }
  bool locked() const { return locked_; }
  // Returns once the child has appended and let go of the lock.
  bool append_and_release() {
    char c = 0;
    (void)!write(to_child_[1], "go", 1);
    (void)!read(from_child_[0], &c, 1);
    locked_ = false;
    return c == 'a';
  }

 private:
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(IdxUnderTheLock, WaitsForTheOtherProcessThenAppendsAfterItsMessage) {
  for (Indexes which : {Indexes::kBoth, Indexes::kIdxOnly}) {
    SCOPED_TRACE(idx_fixture::indexes_name(which));
    ScratchDir d;
    write_idx_base(d.path(), build_idx_base(1, 3), which);
    AppendingLockHolder bbs(d / "MSGS");
    ASSERT_TRUE(bbs.locked());
    bool appended = false;
    set_lock_retry_wait([&](int attempt) {
      if (attempt == 2) appended = bbs.append_and_release();
    });
    frame::Run run = make_run(d.path(), true);
    MsgBase base;
    InboundMessage msg;
    msg.date = "07 Mar 94  09:05:11";
    msg.from = "John Doe";
    msg.to = "All";
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(select_area_base(run, base, "ECHO1"), kAreaBaseOpen);
    append_message(run, base, msg, text_bytes("Imported\xE3"));
    close_area_base(run, base);
    const std::string out = ::testing::internal::GetCapturedStdout();
    set_lock_retry_wait({});

    ASSERT_TRUE(appended);
    EXPECT_NE(out.find("Cannot lock message base, retry (2)..."), std::string::npos) << out;
    EXPECT_EQ(numbers_on_disk(d.path()).high, 5);
    EXPECT_EQ(numbers_on_disk(d.path()).active, 5);
    const std::string idx = read_bytes(d / "MSGS.IDX");
    ASSERT_EQ(idx.size(), 5 * kIdxRecordSize);
    const auto theirs = idx_fixture::record_of(idx, 4, 1);
    const auto ours = idx_fixture::record_of(idx, 5, 1);
    EXPECT_EQ(theirs->from.substr(0, 7), "THE BBS");
    EXPECT_EQ(theirs->offset, 7 * 128);
    EXPECT_EQ(ours->from.substr(0, 8), "JOHN DOE");
    EXPECT_EQ(ours->offset, 9 * 128);
    EXPECT_EQ(check_on_disk(d.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace marlvex::msgbase
