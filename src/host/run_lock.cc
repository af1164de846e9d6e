#include "host/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/path.h"

namespace marlvex::host {

namespace {

// A classic record lock on the file's first byte: the system tells the
// process id of its holder, which a lock owned by a file description would
// not. No other descriptor of the lock file is ever opened by the program,
// so no close can drop it early.
struct flock first_byte(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fl;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool RunLock::open(std::string_view path) {
  std::optional<std::string> host = resolve_path(path);
  if (!host) {
    errno = ENOENT;
    return false;
  }
  int fd;
  do {
    fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  held_ = false;
  return true;
}

RunLockAttempt RunLock::try_take(long* holder) {
  if (holder != nullptr) *holder = 0;
  if (fd_ < 0) {
    errno = EBADF;
    return RunLockAttempt::kError;
  }
  // The holder may end between the attempt and the question who it is; a
  // few rounds settle that, a lock taken and given up without end does not.
  for (int round = 0;; ++round) {
    struct flock fl = first_byte(F_WRLCK);
    if (::fcntl(fd_, F_SETLK, &fl) == 0) {
      held_ = true;
      return RunLockAttempt::kTaken;
    }
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) return RunLockAttempt::kError;
    struct flock probe = first_byte(F_WRLCK);
    if (::fcntl(fd_, F_GETLK, &probe) != 0) {
      if (errno == EINTR) continue;
      return RunLockAttempt::kError;
    }
    if (probe.l_type == F_UNLCK && round < 10) continue;
    if (holder != nullptr && probe.l_type != F_UNLCK && probe.l_pid > 0)
      *holder = static_cast<long>(probe.l_pid);
    return RunLockAttempt::kHeld;
  }
}

}  // namespace marlvex::host
