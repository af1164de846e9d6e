#include "host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "host/path.h"
#include "util/format.h"

namespace marlvex::host {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fp_ = o.fp_;
    text_ = o.text_;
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

void File::close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
}

std::size_t File::read(std::span<std::uint8_t> buf) {
  if (!fp_ || buf.empty()) return 0;
  return std::fread(buf.data(), 1, buf.size(), fp_);
}

bool File::write(std::span<const std::uint8_t> data) {
  if (!fp_) return false;
  if (data.empty()) return true;
  return std::fwrite(data.data(), 1, data.size(), fp_) == data.size();
}

bool File::write(std::string_view text) {
  if (!fp_) return false;
  if (text_) {
    std::string enc = encode_dos_text(text);
    return std::fwrite(enc.data(), 1, enc.size(), fp_) == enc.size();
  }
  return std::fwrite(text.data(), 1, text.size(), fp_) == text.size();
}

bool File::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = util::vformat(fmt, ap);
  va_end(ap);
  return write(std::string_view(s));
}

bool File::seek(std::int64_t offset, int whence) {
  return fp_ && ::fseeko(fp_, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t File::tell() const { return fp_ ? static_cast<std::int64_t>(::ftello(fp_)) : -1; }

std::int64_t File::size() const {
  if (!fp_) return -1;
  std::fflush(fp_);
  struct stat st;
  if (::fstat(::fileno(fp_), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool File::flush() { return fp_ && std::fflush(fp_) == 0; }

bool File::sync() { return flush() && ::fsync(::fileno(fp_)) == 0; }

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
  std::fflush(fp_);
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

bool write_file_atomic(std::string_view path, std::span<const std::uint8_t> data) {
  auto host = resolve_path(path);
  if (!host) {
    errno = ENOENT;
    return false;
  }
  // A file that is a symbolic link is replaced where the link points, and the
  // new file keeps the old one's permissions (MARLVEX.CFG holds passwords).
  mode_t mode = 0644;
  struct stat st;
  if (::stat(host->c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    if (char* real = ::realpath(host->c_str(), nullptr)) {
      *host = real;
      std::free(real);
    }
  }
  std::string tmp = *host + util::format(".%ld.tmp", static_cast<long>(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  if (::rename(tmp.c_str(), host->c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return false;
  }
  return true;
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
  return host && (::mkdir(host->c_str(), 0755) == 0 || errno == EEXIST);
}

}  // namespace marlvex::host
