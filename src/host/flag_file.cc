#include "host/flag_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace marlvex::host {

namespace {

int write_all(int fd, std::span<const std::uint8_t> content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The file written whole without a name, then given its name in one step
// that fails when the name is taken: a kill at any moment leaves no file or
// the whole file, never an empty one that nobody could tell from a foreign
// flag. 0, EEXIST, or -1 when this cannot be done here (a file system
// without unnamed files, no /proc) and nothing was created.
int create_whole(const std::string& p, std::span<const std::uint8_t> content) {
  const std::size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int result = write_all(fd, content) == 0 ? 0 : -1;
  if (result == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) != 0)
      result = errno == EEXIST ? EEXIST : -1;
  }
  ::close(fd);
  return result;
}

}  // namespace

int create_exclusive(std::string_view path, std::span<const std::uint8_t> content) {
  std::string p(path);
  const int whole = create_whole(p, content);
  if (whole >= 0) return whole;
  // Created, then written: a kill in between leaves an empty file.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  if (int e = write_all(fd, content); e != 0) {
    ::close(fd);
    ::unlink(p.c_str());
    return e;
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
