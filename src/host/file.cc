/*
 * Wraps C streams so that a write failure cannot go unnoticed, and replaces whole files through a
 * temporary file and a rename. Paths given by callers go through resolve_path before the system
 * sees them, and one that does not resolve counts as a failure. In File, the first failed write,
 * flush or sync is noted by fail(), and healthy() then refuses later writes until close() reports
 * it. In StagedFile, stage_file() writes the temporary file, commit() renames it over the final
 * name, and discard() removes one that was never committed.
 */
#include "host/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "host/path.h"
#include "host/sync_group.h"
#include "util/format.h"

namespace marlvex::host {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // The old stream must be closed before its pointer and buffer are overwritten. The result of
    // this close is not passed on, so a caller that needs it calls close() before assigning.
    close();
    fp_ = o.fp_;
    text_ = o.text_;
    error_ = o.error_;
    // Moving the pointer leaves the array at its address, which the C stream still uses as its
    // buffer.
    buffer_ = std::move(o.buffer_);
    o.fp_ = nullptr;
  }
  return *this;
}

File File::open(std::string_view path, const char* mode) {
  File f;
  auto host = resolve_path(path);
  if (!host) {
    errno = ENOENT;
    return f;
  }
  // The stream is always binary underneath; "t" and a mode without "b" are
  // DOS text mode, which this class converts itself.
  std::string m;
  bool text = true;
  // The letters b and t are taken out and the rest is kept in order: "r+t" opens as "r+" in text
  // mode, "rb" as "r" in binary mode.
  for (const char* c = mode; *c; ++c) {
    if (*c == 'b') {
      text = false;
    } else if (*c != 't') {
      m.push_back(*c);
    }
  }
  f.fp_ = std::fopen(host->c_str(), m.c_str());
  f.text_ = text;
  return f;
}

int File::fd() const { return fp_ ? ::fileno(fp_) : -1; }

bool File::set_buffer(std::size_t bytes) {
  if (!fp_) return false;
  if (bytes == 0) return std::setvbuf(fp_, nullptr, _IONBF, 0) == 0;
  // The stream uses this array until it is closed, so the member takes it over only once setvbuf
  // has accepted it; after a refusal the local pointer frees it.
  auto buffer = std::make_unique<char[]>(bytes);
  if (std::setvbuf(fp_, buffer.get(), _IOFBF, bytes) != 0) return false;
  buffer_ = std::move(buffer);
  return true;
}

bool File::fail() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  errno = error_;
  return false;
}

bool File::healthy() {
  if (error_ != 0) {
    errno = error_;
    return false;
  }
  // A failed write inside a seek or a read leaves only the indicator.
  if (fp_ != nullptr && std::ferror(fp_)) return fail();
  return true;
}

bool File::close() {
  if (!fp_) {
    if (error_ != 0) errno = error_;
    return error_ == 0;
  }
  // Asked before fclose, which destroys the stream together with its error indicator. The buffer
  // is freed only after fclose, which may still write from it. error_ stays set, so a second
  // close() reports the same failure again.
  const bool ok = healthy();
  errno = 0;
  const bool closed = std::fclose(fp_) == 0;
  fp_ = nullptr;
  buffer_.reset();
  if (!ok) {
    errno = error_;
    return false;
  }
  return closed || fail();
}

std::size_t File::read(std::span<std::uint8_t> buf) {
  if (!fp_ || buf.empty()) return 0;
  return std::fread(buf.data(), 1, buf.size(), fp_);
}

bool File::write(std::span<const std::uint8_t> data) {
  if (!fp_ || !healthy()) return false;
  if (data.empty()) return true;
  // Cleared so that fail() does not note a code left over from some earlier call; if the write
  // sets none, EIO is noted.
  errno = 0;
  return std::fwrite(data.data(), 1, data.size(), fp_) == data.size() || fail();
}

bool File::write(std::string_view text) {
  if (!text_) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size()));
  }
  // Text takes the same path as binary data once it is converted: "a\nb" goes out as four bytes, a
  // CR LF b. Bytes passed as a span are written unchanged, in text mode too.
  const std::string enc = encode_dos_text(text);
  return write(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(enc.data()), enc.size()));
}

bool File::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = util::vformat(fmt, ap);
  va_end(ap);
  return write(std::string_view(s));
}

bool File::seek(std::int64_t offset, int whence) {
  if (!fp_) return false;
  if (::fseeko(fp_, static_cast<off_t>(offset), whence) == 0) return true;
  // The seek writes what is buffered first; a failure there is a failed write.
  if (std::ferror(fp_)) fail();
  return false;
}

std::int64_t File::tell() const { return fp_ ? static_cast<std::int64_t>(::ftello(fp_)) : -1; }

// fstat knows only what has left the stream's buffer, so the buffer is flushed before the size is
// asked for.
std::int64_t File::size() const {
  if (!fp_) return -1;
  // A failed flush stays in the stream's error indicator for the next
  // write, flush or close to report.
  std::fflush(fp_);
  struct stat st;
  if (::fstat(::fileno(fp_), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool File::flush() {
  if (!fp_ || !healthy()) return false;
  errno = 0;
  return std::fflush(fp_) == 0 || fail();
}

bool File::sync() {
  // The flush has to come first: fsync works on the descriptor and knows nothing of bytes still
  // held in the stream's buffer.
  if (!flush()) return false;
  errno = 0;
  return ::fsync(::fileno(fp_)) == 0 || fail();
}

std::vector<std::uint8_t> File::read_rest() {
  std::vector<std::uint8_t> out;
  if (!fp_) return out;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp_)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

bool File::truncate(std::int64_t length) {
  if (!fp_) return false;
  // What is buffered goes first, or it would land past the new end; a
  // failed flush is noted for the stream, the cut is made all the same.
  if (std::fflush(fp_) != 0) fail();
  // The cut does not move the stream's position. After cutting 100 bytes to 40 at position 100, a
  // write without a seek would leave a gap of zeros, unless the file was opened for appending.
  return ::ftruncate(::fileno(fp_), static_cast<off_t>(length)) == 0;
}

namespace {
FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
}  // namespace

std::optional<FileId> file_id(const File& f) {
  struct stat st;
  if (!f || ::fstat(f.fd(), &st) != 0) return std::nullopt;
  return id_of(st);
}

std::optional<FileId> file_id(std::string_view path) {
  auto host = resolve_path(path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

std::string decode_dos_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint8_t c = bytes[i];
    if (c == 0x1A) break;
    // Only the CR is skipped; the next round keeps the LF, so the bytes A CR LF B 0x1A C give A LF
    // B. A CR with no LF after it, also as the last byte, stays in the text.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string encode_dos_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> read_file(std::string_view path) {
  File f = File::open(path, "rb");
  if (!f) return std::nullopt;
  return f.read_rest();
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : temporary_(std::move(o.temporary_)), final_(std::move(o.final_)), created_(o.created_) {
  // A moved-from string need not be empty, and a name left in it would let the source's destructor
  // remove the file that now belongs to this object.
  o.temporary_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    discard();
    temporary_ = std::move(o.temporary_);
    final_ = std::move(o.final_);
    created_ = o.created_;
    o.temporary_.clear();
  }
  return *this;
}

void StagedFile::discard() {
  if (temporary_.empty()) return;
  // unlink may change errno, and commit() needs the code of its failed rename to survive this
  // call.
  const int e = errno;
  ::unlink(temporary_.c_str());
  temporary_.clear();
  errno = e;
}

namespace {

// Writes the whole buffer to the descriptor; false (errno) when a write fails.
bool write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data; the next round goes on behind that part.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// The host path that a staged file replaces: a symbolic link is replaced
// where it points.
std::optional<std::string> final_host_path(std::string_view path) {
  auto host = resolve_path(path);
  if (!host) return std::nullopt;
  // A name that is not there yet is no link (and realpath would fail on it).
  struct stat st;
  if (::lstat(host->c_str(), &st) != 0) return host;
  if (char* real = ::realpath(host->c_str(), nullptr)) {
    *host = real;
    std::free(real);
  }
  return host;
}

std::string temporary_of(const std::string& final_path) {
  // The name lies in the folder of the final one, so the rename stays within one folder. Process
  // 812 gets a.dat.812.tmp for a.dat. Two stagings of the same final name in one process share it,
  // so the first must be committed or dropped before the second starts.
  return final_path + util::format(".%ld.tmp", static_cast<long>(::getpid()));
}

}  // namespace

std::optional<std::string> StagedFile::temporary_path_for(std::string_view path) {
  auto host = final_host_path(path);
  if (!host) return std::nullopt;
  return temporary_of(*host);
}

bool StagedFile::stage(std::string_view path, std::span<const std::uint8_t> data,
                       std::string_view mode_of, SyncGroup* later, std::string_view later_name) {
  return stage_file(path, data, mode_of, later, later_name, true);
}

bool StagedFile::stage_unsynced(std::string_view path, std::span<const std::uint8_t> data) {
  return stage_file(path, data, {}, nullptr, {}, false);
}

bool StagedFile::stage_file(std::string_view path, std::span<const std::uint8_t> data,
                            std::string_view mode_of, SyncGroup* later, std::string_view later_name,
                            bool sync) {
  discard();
  created_ = false;
  auto host = final_host_path(path);
  if (!host) {
    errno = ENOENT;
    return false;
  }
  // A rewritten file keeps its permissions (MARLVEX.CFG holds passwords); the
  // temporary file has none for others until it has them. A new file gets
  // what the umask gives every new file.
  std::optional<mode_t> keep;
  auto model = mode_of.empty() ? std::optional<std::string>(*host) : resolve_path(mode_of);
  struct stat st;
  if (model && ::stat(model->c_str(), &st) == 0) keep = st.st_mode & 07777;
  std::string tmp = temporary_of(*host);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, keep ? 0600 : 0666);
  if (fd < 0) return false;
  created_ = true;
  // The mode is set before the first byte goes in, and fchmod, unlike the mode given to open, is
  // not reduced by the umask. If it fails, no data is written.
  bool ok = (!keep || ::fchmod(fd, *keep) == 0) && write_all(fd, data);
  if (ok && later != nullptr) {
    // From here the group holds the descriptor, so this path returns without syncing or closing
    // it. After a failed write the code below closes it and removes the file instead.
    later->adopt(fd, later_name.empty() ? *host : std::string(later_name));
    temporary_ = std::move(tmp);
    final_ = std::move(*host);
    return true;
  }
  ok = ok && (!sync || ::fsync(fd) == 0);
  // Saved because close and unlink may change errno. An error from close counts only when all went
  // well before it, so the caller sees the first cause.
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  temporary_ = std::move(tmp);
  final_ = std::move(*host);
  return true;
}

bool StagedFile::commit() {
  if (temporary_.empty()) {
    errno = ENOENT;
    return false;
  }
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
    discard();
    return false;
  }
  // The temporary name is gone after the rename; clearing it leaves the destructor nothing to
  // remove and makes a second commit() fail with ENOENT.
  temporary_.clear();
  return true;
}

bool write_file_atomic(std::string_view path, std::span<const std::uint8_t> data) {
  StagedFile f;
  return f.stage(path, data) && f.commit();
}

bool file_exists(std::string_view path) {
  auto host = resolve_path(path);
  struct stat st;
  return host && ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(std::string_view path) {
  auto host = resolve_path(path);
  struct stat st;
  return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_writable_directory(std::string_view path) {
  auto host = resolve_path(path);
  // A path that does not resolve makes is_directory() false, so host is not used then. Creating or
  // removing names in a folder takes both write and search permission on it.
  return is_directory(path) && ::access(host->c_str(), W_OK | X_OK) == 0;
}

bool remove_file(std::string_view path) {
  auto host = resolve_path(path);
  return host && ::unlink(host->c_str()) == 0;
}

bool rename_file(std::string_view from, std::string_view to) {
  auto a = resolve_path(from);
  auto b = resolve_path(to);
  return a && b && ::rename(a->c_str(), b->c_str()) == 0;
}

bool make_directory(std::string_view path) {
  auto host = resolve_path(path);
  return host && (::mkdir(host->c_str(), 0777) == 0 || errno == EEXIST);
}

namespace {

// Enough for every base of the largest configuration, each with its two
// indexes, and the files besides; no more, as the archivers and the mailer
// that a run starts inherit the limit.
constexpr rlim_t kOpenFilesWanted = 4096;

}  // namespace

std::int64_t open_file_limit() {
  // The static local runs this once; later calls return the same number even if the limit has
  // changed since.
  static const std::int64_t limit = [] {
    struct rlimit r;
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::int64_t{1024};
    // A soft limit of 1024 under a hard limit of 524288 is raised to 4096, under a hard limit of
    // 2048 to 2048. A soft limit of 8192 is already higher and stays.
    const rlim_t wanted =
        r.rlim_max == RLIM_INFINITY ? kOpenFilesWanted : std::min(r.rlim_max, kOpenFilesWanted);
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < wanted) {
      struct rlimit raised = r;
      raised.rlim_cur = wanted;
      // r takes the new value only when the system accepts it; otherwise the old limit is
      // returned.
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    if (r.rlim_cur == RLIM_INFINITY) return std::int64_t{1} << 20;
    return static_cast<std::int64_t>(r.rlim_cur);
  }();
  return limit;
}

}  // namespace marlvex::host
