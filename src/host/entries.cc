/*
 * Looks at, lists, creates, moves, copies, syncs and removes entries by path. New files are opened
 * with O_EXCL, so an existing file is not overwritten; finish_new_file() then syncs and closes
 * them, while drop_new_file() removes a partial one. Both keep errno across their cleanup, so the
 * caller can still read the first reason. Syncing a file does not cover its name in the folder;
 * sync_folder() is the separate step for that.
 */
#include "host/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace marlvex::host {

namespace {

// Closes the descriptor and keeps errno as it was before.
void close_keeping_errno(int fd) {
  int e = errno;
  ::close(fd);
  errno = e;
}

// write() may take fewer bytes than it is given, so the loop continues from done. A size of 0
// writes nothing and succeeds.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file is wholly on disk and its descriptor closed; on failure it is
// closed and removed.
bool finish_new_file(int fd, const std::string& path) {
  if (::fsync(fd) != 0) {
    close_keeping_errno(fd);
    int e = errno;
    ::unlink(path.c_str());
    errno = e;
    return false;
  }
  // A failed close() is not tried again: Linux has released the descriptor by then, and its number
  // may already belong to another file.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    errno = e;
    return false;
  }
  return true;
}

void drop_new_file(int fd, const std::string& path) {
  close_keeping_errno(fd);
  int e = errno;
  ::unlink(path.c_str());
  errno = e;
}

}  // namespace

EntryInfo entry_info(const std::string& path) {
  EntryInfo info;
  struct stat st;
  // lstat() describes a symbolic link itself, not its target. Any failure, not just a missing
  // name, returns the default EntryInfo.
  if (::lstat(path.c_str(), &st) != 0) return info;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::kSymlink;
  } else {
    info.kind = EntryKind::kOther;
  }
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return info;
}

std::string entry_path(const std::string& dir, std::string_view name) {
  std::string p = dir.empty() ? "." : dir;
  if (p.back() != '/') p.push_back('/');
  p += name;
  return p;
}

std::optional<std::vector<std::string>> folder_names(const std::string& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  // readdir() returns null both at the end and on an error; only an errno cleared before each call
  // tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  // A listing that broke off is discarded, so a caller never takes part of a folder for the whole.
  if (e != 0) {
    errno = e;
    return std::nullopt;
  }
  return names;
}

bool move_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These errors mean that the no-replace rename is not available here. Others, such as EEXIST for
  // a taken name, are final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without the no-replace rename: a hard link is made only
  // under a free name, and the old name goes after it.
  if (::link(from.c_str(), to.c_str()) == 0) {
    // If the old name cannot be removed, the new link is taken away again, so the file does not
    // stay under both names.
    if (::unlink(from.c_str()) == 0) return true;
    int e = errno;
    ::unlink(to.c_str());
    errno = e;
    return false;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Nor hard links (FAT): the name is looked at right before the rename.
  if (entry_info(to).kind != EntryKind::kMissing) {
    // Set by hand, so that a taken name reports the same error as in the two ways above.
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::optional<std::string> make_private_folder(const std::string& dir, const std::string& prefix) {
  std::string tmpl = dir;
  if (!tmpl.empty() && tmpl.back() != '/') tmpl.push_back('/');
  tmpl += prefix + "XXXXXX";
  // mkdtemp() writes the chosen name over the six X's, so it needs a writable, terminated buffer.
  // The folder it makes is open to its owner only.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return std::nullopt;
  return std::string(buf.data());
}

bool remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // A path that did not exist to begin with counts as removed.
  return !ec && entry_info(path).kind == EntryKind::kMissing;
}

bool write_new_file(const std::string& path, std::span<const std::uint8_t> data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (!write_all(fd, data.data(), data.size())) {
    drop_new_file(fd, path);
    return false;
  }
  return finish_new_file(fd, path);
}

CopyResult copy_to_new_file(const std::string& from, const std::string& to, std::size_t chunk) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return CopyResult::kSourceOpen;
  struct stat st;
  // The check is made on the open descriptor, so the file examined is the very file that is read.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close_keeping_errno(in);
    return CopyResult::kSourceOpen;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    // errno is read before any cleanup, to tell a taken name from other failures.
    CopyResult r = errno == EEXIST ? CopyResult::kTargetExists : CopyResult::kTargetOpen;
    close_keeping_errno(in);
    return r;
  }
  // A buffer of 0 bytes would make read() return 0 at once, which looks like the end of the file
  // and would leave an empty copy.
  std::vector<std::uint8_t> buffer(chunk == 0 ? 1 : chunk);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed read also ends as kWrite, and the partial target is removed. At the end of the file
    // n is 0, so write_all() does nothing and the next test leaves the loop.
    if (n < 0 || !write_all(out, buffer.data(), static_cast<std::size_t>(n))) {
      close_keeping_errno(in);
      drop_new_file(out, to);
      return CopyResult::kWrite;
    }
    if (n == 0) break;
  }
  ::close(in);
  return finish_new_file(out, to) ? CopyResult::kDone : CopyResult::kWrite;
}

bool sync_folder(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems (shared folders of virtual machines among them) cannot
  // sync a folder and say so with EINVAL: there is nothing more to be done.
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  if (!ok) {
    close_keeping_errno(fd);
    return false;
  }
  return ::close(fd) == 0;
}

bool sync_file_system(const std::string& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // syncfs() writes out the whole file system that holds the path, not just this one entry.
  bool ok = ::syncfs(fd) == 0;
  if (!ok) {
    close_keeping_errno(fd);
    return false;
  }
  return ::close(fd) == 0;
}

}  // namespace marlvex::host
