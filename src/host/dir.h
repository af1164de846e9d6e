// Directory search with DOS wildcards ("*.MO?", "*.PKT"): name and extension
// matched separately, letter case ignored, regular files only, sorted by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::host {

struct DirEntry {
  std::string name;           // as on disk
  std::uint64_t size = 0;
  std::uint16_t dos_date = 0;  // day bits 0-4, month 5-8, year-1980 9-15
  std::uint16_t dos_time = 0;  // seconds/2 bits 0-4, minutes 5-10, hours 11-15
  bool symlink = false;        // the name is a symbolic link to a regular file
};

// DOS wildcard match of a file name against a pattern, case ignored.
bool dos_wildcard_match(std::string_view name, std::string_view pattern);

// The regular files of a folder (configured or host path, empty = current
// folder) that match the pattern, sorted by name; a symbolic link to a
// regular file is listed with its flag set, for the caller to decide. Names holding a backslash
// are left out: joined to a configured folder they would name another one.
std::vector<DirEntry> find_files(std::string_view dir, std::string_view pattern);

// Makes the host folder the current one; false (errno set) when it cannot.
bool change_dir(const std::string& path);

}  // namespace marlvex::host
