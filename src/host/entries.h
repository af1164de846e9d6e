// Directory entries handled as entries: looked at without following a
// symbolic link, moved without ever replacing what is there, folders synced.
// The inbound folders (FILE, WORK, BAD) are written by other programs, so a
// name there may be a link to anything; these operations never act on what
// a link points to. All paths here are host paths (see path.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::host {

enum class EntryKind { kMissing, kRegular, kDirectory, kSymlink, kOther };

// What a name is, the link itself when it is one (lstat), and the identity
// of the file: a name that is removed and created again, or rewritten, has
// another identity.
struct EntryInfo {
  EntryKind kind = EntryKind::kMissing;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t links = 0;  // hard links to the file; not part of its identity
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool same_file(const EntryInfo& o) const {
    return kind == o.kind && device == o.device && inode == o.inode && size == o.size &&
           mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec;
  }
};
EntryInfo entry_info(const std::string& path);

// The path of a name in a folder ("" is the current folder).
std::string entry_path(const std::string& dir, std::string_view name);

// Every name in the folder but "." and "..", whatever it is; nullopt when
// the folder cannot be read (errno set).
std::optional<std::vector<std::string>> folder_names(const std::string& dir);

// Renames the entry to a name that must not exist: an existing entry of
// that name (a file, a link, a folder) is never replaced. False with errno
// EEXIST when the name is taken, another errno when the move failed.
bool move_no_replace(const std::string& from, const std::string& to);

// Creates a new folder, readable by the owner only, named the prefix and six
// random characters, inside the folder; nullopt when it cannot (errno set).
std::optional<std::string> make_private_folder(const std::string& dir, const std::string& prefix);

// Removes the entry and, for a folder, everything in it; links are removed,
// never followed. True when nothing of it is left.
bool remove_tree(const std::string& path);

// Writes the bytes into a file of a name that must not exist (a link of
// that name counts as existing) and has the system put it on disk. On
// failure the file is removed again; errno EEXIST when the name was taken.
bool write_new_file(const std::string& path, std::span<const std::uint8_t> data);

// Copies a regular file, never through a link at either end, into a new
// file, in chunks of the given size, and puts the copy on disk. A copy that
// cannot be completed is removed.
enum class CopyResult { kDone, kSourceOpen, kTargetExists, kTargetOpen, kWrite };
CopyResult copy_to_new_file(const std::string& from, const std::string& to, std::size_t chunk);

// Has the system put the folder's entries on disk (its names: files
// created, renamed or removed in it); true also where the file system
// cannot sync a folder.
bool sync_folder(const std::string& dir);
// Has the system put everything written on the file system that holds the
// path on disk.
bool sync_file_system(const std::string& path);

}  // namespace marlvex::host
