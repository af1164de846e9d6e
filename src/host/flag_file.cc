#include "host/flag_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace marlvex::host {

int create_exclusive(std::string_view path, std::span<const std::uint8_t> content) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(p.c_str());
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(p.c_str());
    return e;
  }
  return 0;
}

bool make_directory_exact(std::string_view path) {
  std::string p(path);
  if (::mkdir(p.c_str(), 0755) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

bool exists_exact(std::string_view path) {
  std::string p(path);
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

long process_id() { return static_cast<long>(::getpid()); }

bool process_alive(long pid) {
  if (pid < 1 || pid > INT_MAX) return false;
  // Signal 0 only asks whether the process exists; EPERM means it does but
  // belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace marlvex::host
