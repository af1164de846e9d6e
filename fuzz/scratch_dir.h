// A private folder for the targets that work on files: made once per process
// under TMPDIR (default /tmp), emptied before every input so that no input
// sees what an earlier one left, and removed when the process ends normally.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marlvex::fuzz {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder's host path, without a trailing slash.
  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string at(std::string_view name) const;

  // Removes everything inside the folder.
  void clear();
  // Makes a folder inside (with its parents); aborts on failure.
  void make_dir(std::string_view name);
  // Writes a file inside; aborts on failure.
  void write_file(std::string_view name, std::span<const std::uint8_t> bytes);
  void write_file(std::string_view name, std::string_view text);

 private:
  std::string path_;
};

}  // namespace marlvex::fuzz
