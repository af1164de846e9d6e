// Files: a buffered stream opened with a C mode string ("rb", "wb", "ab",
// "r+b", "w+b", and the DOS text modes "rt", "wt", "a", "r+t", "w+t"). In
// text mode a line end is written as CR LF; reading text goes through
// decode_dos_text (CR LF reads as one line end, 0x1A ends the text).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::host {

class File {
 public:
  File() = default;
  ~File() { close(); }
  File(File&& o) noexcept : fp_(o.fp_), text_(o.text_) { o.fp_ = nullptr; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a configured or host path (translated and looked up without regard
  // to letter case). On failure returns an unopened File and leaves errno set.
  static File open(std::string_view path, const char* mode);

  bool is_open() const { return fp_ != nullptr; }
  explicit operator bool() const { return is_open(); }
  bool text_mode() const { return text_; }
  int fd() const;
  void close();

  // Binary reads and writes; in text mode write() turns "\n" into "\r\n".
  std::size_t read(std::span<std::uint8_t> buf);
  bool read_exact(std::span<std::uint8_t> buf) { return read(buf) == buf.size(); }
  bool write(std::span<const std::uint8_t> data);
  bool write(std::string_view text);
  bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool seek(std::int64_t offset, int whence = SEEK_SET);
  std::int64_t tell() const;
  std::int64_t size() const;
  bool flush();
  // Flushes the stream and has the system put the file's data on disk.
  bool sync();
  // The rest of the file from the current position.
  std::vector<std::uint8_t> read_rest();
  // Cuts the file at the given length.
  bool truncate(std::int64_t length);

 private:
  std::FILE* fp_ = nullptr;
  bool text_ = false;
};

// DOS text decoding: CR LF becomes LF, the first 0x1A ends the text.
std::string decode_dos_text(std::span<const std::uint8_t> bytes);
// DOS text encoding: every LF becomes CR LF.
std::string encode_dos_text(std::string_view text);

// The identity of a file: its device and inode. Two names of one file (a
// path spelled in another letter case, a DOS and a POSIX form, a symbolic
// link) give the same identity; nullopt when the file cannot be looked at.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const File& f);
std::optional<FileId> file_id(std::string_view path);

// Whole-file helpers on configured or host paths.
std::optional<std::vector<std::uint8_t>> read_file(std::string_view path);
// Writes the file under a temporary name in the same folder, then renames it
// over the final name, so a crash never leaves it half-written.
bool write_file_atomic(std::string_view path, std::span<const std::uint8_t> data);
bool file_exists(std::string_view path);
bool is_directory(std::string_view path);
bool remove_file(std::string_view path);
bool rename_file(std::string_view from, std::string_view to);
bool make_directory(std::string_view path);

}  // namespace marlvex::host
