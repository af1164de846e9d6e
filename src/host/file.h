// Files: a buffered stream opened with a C mode string ("rb", "wb", "ab",
// "r+b", "w+b", and the DOS text modes "rt", "wt", "a", "r+t", "w+t"). In
// text mode a line end is written as CR LF; reading text goes through
// decode_dos_text (CR LF reads as one line end, 0x1A ends the text).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::host {

class SyncGroup;

class File {
 public:
  File() = default;
  ~File() { close(); }
  File(File&& o) noexcept
      : fp_(o.fp_), text_(o.text_), error_(o.error_), buffer_(std::move(o.buffer_)) {
    o.fp_ = nullptr;
  }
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
  // The stream's buffer: bytes long, or none (0) for a caller that reads
  // in large pieces of its own. Only before the first read or write.
  bool set_buffer(std::size_t bytes);
  // Closes the stream. false when something written to it never reached the
  // file: a write, flush or sync since the open failed, or the close itself
  // (which writes what is still buffered); errno then tells why. true for a
  // File that was not open and has seen no failure.
  bool close();
  // The system's error code of the first write, flush, sync or close that
  // failed (also one noticed by a seek, which writes what is buffered); 0
  // while none has. Once a write has failed, the stream takes no more data:
  // every later write and flush fails at once, so that nothing is written
  // past a gap.
  int error() const { return error_; }

  // Binary reads and writes; in text mode write() turns "\n" into "\r\n".
  // A write may only fill the stream's buffer: a failure can show first at
  // a later write, a flush, a sync or the close.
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
  // Notes a failure of the stream (errno, or EIO when none is set) unless
  // one is noted already; false, with errno set to the noted code.
  bool fail();
  // false when a failure is noted, or the stream's error indicator shows one.
  bool healthy();

  std::FILE* fp_ = nullptr;
  bool text_ = false;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;  // set_buffer's, freed after the stream is closed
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
// A whole file written under a temporary name in the folder of its final
// name and put on disk (stage), then renamed over the final name (commit):
// a crash never leaves it half-written, and a caller that stages first
// learns of a full disk before anything that counts on the file is written.
// A final name that is a symbolic link is replaced where the link points.
class StagedFile {
 public:
  StagedFile() = default;
  // A file staged and never committed is removed.
  ~StagedFile() { discard(); }
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&& o) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes the data under the temporary name and syncs it. The file gets
  // the permission bits of the existing file that mode_of names (the final
  // name when empty), so a rewritten file keeps its mode; without one, those
  // of any new file (0666 less the umask). false when it fails, with errno
  // telling why and created() whether the temporary file could be made at
  // all; nothing is left behind then.
  // With later set the file is written and handed to that group, which
  // syncs and closes it (under later_name in a failure); until the group
  // is synced the staged file is not on disk.
  bool stage(std::string_view path, std::span<const std::uint8_t> data,
             std::string_view mode_of = {}, SyncGroup* later = nullptr,
             std::string_view later_name = {});
  // stage() without the sync, for a file that guards no mail and that every
  // run writes anew (a report): the rename still puts it in place whole.
  bool stage_unsynced(std::string_view path, std::span<const std::uint8_t> data);
  // Renames the staged file over its final name. false (errno) when that
  // fails or nothing is staged; the temporary file is removed then.
  bool commit();
  bool staged() const { return !temporary_.empty(); }
  bool created() const { return created_; }
  // The host paths of the staged file and of its final name.
  const std::string& temporary_path() const { return temporary_; }
  const std::string& final_path() const { return final_; }
  // The rename is left to someone else (an intent record's step): the
  // staged file is forgotten here and stays on disk.
  void hand_over() { temporary_.clear(); }
  // The host path under which stage() would write the file of that final
  // name now, for a record that must name it before it exists.
  static std::optional<std::string> temporary_path_for(std::string_view path);

 private:
  bool stage_file(std::string_view path, std::span<const std::uint8_t> data,
                  std::string_view mode_of, SyncGroup* later, std::string_view later_name,
                  bool sync);
  void discard();

  std::string temporary_;  // host paths
  std::string final_;
  bool created_ = false;
};

// Stages and commits at once (StagedFile); false (errno) when either fails.
bool write_file_atomic(std::string_view path, std::span<const std::uint8_t> data);
bool file_exists(std::string_view path);
bool is_directory(std::string_view path);
// A folder that exists and in which this process may create and remove files.
bool is_writable_directory(std::string_view path);
bool remove_file(std::string_view path);
bool rename_file(std::string_view from, std::string_view to);
bool make_directory(std::string_view path);

// The number of files the process may have open at once: the soft limit,
// raised on the first call towards 4096 as far as the hard limit allows
// (the children started later inherit it). A limit the system does not
// tell counts as 1024.
std::int64_t open_file_limit();

}  // namespace marlvex::host
