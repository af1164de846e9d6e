#include "host/lock.h"

#include <fcntl.h>

#include <cerrno>

namespace marlvex::host {

namespace {
bool set_lock(int fd, short type, std::int64_t offset, std::int64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  int r;
  do {
    r = ::fcntl(fd, F_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}
}  // namespace

bool try_lock_region(int fd, std::int64_t offset, std::int64_t length) {
  return fd >= 0 && set_lock(fd, F_WRLCK, offset, length);
}

bool unlock_region(int fd, std::int64_t offset, std::int64_t length) {
  return fd >= 0 && set_lock(fd, F_UNLCK, offset, length);
}

}  // namespace marlvex::host
