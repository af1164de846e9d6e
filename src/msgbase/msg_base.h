// The open message base: opening an area's MSGS and .NDX files for reading,
// appending or updating the header numbers, the base lock, and the closing
// order. Fatal errors end the program through the frame's fatal-error path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/config.h"
#include "frame/run.h"
#include "host/file.h"

namespace marlvex::msgbase {

enum class BaseOpenMode { kRead, kAppend, kUpdate };

// The seam through which the duplicate checker of an area is loaded when its
// base is opened for appending and saved when it is closed.
struct DupeHooks {
  virtual void load(int area_index) = 0;
  virtual void save(int area_index) = 0;
  virtual ~DupeHooks() = default;
};

// The one open base. It belongs to its user (the export's scan, the import),
// who keeps it across calls; area and area_tag are set while a base is open
// for appending through select_area_base.
struct MsgBase {
  host::File msgs;
  host::File index;
  std::int32_t high = 0;
  std::int32_t active = 0;  // read in Append and Update mode only
  int area = -1;
  std::string area_tag;   // empty when no base is open for appending
  std::string msgs_path;  // the MSGS path as configured, for the error texts
  DupeHooks* dupes = nullptr;
};

// Attempts at the base lock before the base counts as locked by someone else.
constexpr int kLockAttempts = 29;

// The MSGS path of a message-base directory and file name: a backslash
// between them unless the directory already ends with one.
std::string msgs_path(const std::string& dir, const std::string& file);
// The same for an area's base; the index is this path with ".NDX" appended.
std::string area_msgs_path(const config::AreaEntry& area);

// Opens one base file with a C mode ("rb", "r+b"); the files are opened
// without any sharing restriction. A failure is fatal: "Cannot open " and the path.
host::File open_base_file(frame::Run& run, const std::string& path, const char* mode);

// Opens the base of area_index:
// - kRead: read only, no lock; numbers high and low. A *start above high
//   closes the MSGS file again and returns 1 (the index is never opened); a
//   *start below low is raised to low. The index is positioned at the entry of
//   *start. A null start counts as 0.
// - kAppend, kUpdate: read and write; with NETWORK on the lock on bytes 16 to
//   21 of the MSGS file (kLockAttempts attempts, after each failed one the
//   text "Cannot lock message base, retry (%d)..." at the cursor: on a
//   terminal the cursor goes back so the next text overwrites it, elsewhere
//   each text ends with a line end so that a cron log stays readable);
//   numbers high, low and active; the index positioned at the first free
//   entry, 4 * (high - low + 1). kAppend first loads the duplicate list
//   (base.dupes) of an area with duplicate checking.
// The screen line is cleared from the cursor in every mode. Returns 0 when the
// base is open and positioned.
//
// Fatal: "Cannot open " and the MSGS or .NDX path; "Cannot lock " and the MSGS
// path after the last attempt; "Cannot read from " and the MSGS path when its
// first 12 bytes cannot be read (a file shorter than that included), or when
// kAppend or kUpdate finds a high number below low - 1, which leaves no place
// for the next index entry.
int open_msg_base(frame::Run& run, MsgBase& base, int area_index, std::int32_t* start,
                  BaseOpenMode mode);

// The closing order: the index, then (NETWORK on) the unlock, whose result
// is ignored, then the MSGS file. Writes nothing.
void close_msg_base(frame::Run& run, MsgBase& base);

// One attempt at the base lock of an open MSGS file, and its release. The
// lock is a POSIX record lock: it excludes other processes only, and it is
// lost when this process closes any descriptor of the same file.
bool try_lock_base(const host::File& msgs);
void unlock_base(const host::File& msgs);

// What happens between two lock attempts (attempt is the number of the one
// that failed). By default a one-second sleep; tests set a shorter one. An
// empty function restores the default.
void set_lock_retry_wait(std::function<void(int attempt)> wait);

}  // namespace marlvex::msgbase
