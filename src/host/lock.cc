#include "host/lock.h"

#include <fcntl.h>

#include <cerrno>

namespace marlvex::host {

namespace {

int set_lock_with(int fd, int command, short type, std::int64_t offset, std::int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // an open-file-description lock wants 0 here
  int r;
  do {
    r = ::fcntl(fd, command, &fl);
  } while (r != 0 && errno == EINTR);
  return r;
}

bool set_lock(int fd, short type, std::int64_t offset, std::int64_t length) {
  if (set_lock_with(fd, F_OFD_SETLK, type, offset, length) == 0) return true;
  // A kernel or file system without open-file-description locks: the
  // classic record lock on the same bytes is what the other programs see
  // all the same.
  if (errno != EINVAL) return false;
  return set_lock_with(fd, F_SETLK, type, offset, length) == 0;
}

}  // namespace

bool try_lock_region(int fd, std::int64_t offset, std::int64_t length) {
  return fd >= 0 && set_lock(fd, F_WRLCK, offset, length);
}

bool unlock_region(int fd, std::int64_t offset, std::int64_t length) {
  return fd >= 0 && set_lock(fd, F_UNLCK, offset, length);
}

}  // namespace marlvex::host
