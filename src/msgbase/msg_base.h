// The open message base: opening an area's MSGS file and its indexes for
// reading, appending or updating the header numbers, the base lock, and the
// closing order. Fatal errors end the program through the frame's
// fatal-error path.
//
// A base has the old .NDX index, the .IDX index of PCBoard 15, or both (the
// MSGS path with ".NDX" or ".IDX" appended, letter case ignored). Whatever
// is appended goes into every index the base has; a base is read through its
// .NDX, or through its .IDX when it has no .NDX.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "frame/run.h"
#include "host/file.h"
#include "msgbase/base_format.h"

namespace marlvex::msgbase {

enum class BaseOpenMode { kRead, kAppend, kUpdate };

struct MsgBase;

// The seam through which the duplicate checker of an area is loaded when its
// base is opened for appending and saved when it is closed. The list and the
// base's header numbers change together: prepare puts the list aside before
// the numbers are written, save makes it the area's list after them, and
// settle, when the base is next opened (locked, numbers read, indexes
// positioned) and before load, takes a list put aside by a run that was
// killed in between if its numbers were written, else drops it. A message
// is then never stored twice in the area, nor counted as a duplicate of a
// message the base does not count. A list put aside with later set is
// written without being synced: that group puts it on disk, with the
// base's files, before anything counts on it.
struct DupeHooks {
  virtual void load(int area_index) = 0;
  virtual void save(int area_index) = 0;
  virtual void prepare(int /*area_index*/, const MsgBase& /*base*/,
                       host::SyncGroup* /*later*/) {}
  virtual void settle(int /*area_index*/, MsgBase& /*base*/) {}
  // The base is closed and its list saved: the list is no longer needed.
  virtual void release(int /*area_index*/) {}
  virtual ~DupeHooks() = default;
};

// The one open base. It belongs to its user (the export's scan, the import),
// who keeps it across calls; area and area_tag are set while a base is open
// for appending through select_area_base.
struct MsgBase {
  host::File msgs;
  host::File index;  // the .NDX; not open for a base that has none
  // The .IDX: open for appending and updating whenever the base has one, for
  // reading only when it has no .NDX.
  host::File idx;
  std::int32_t high = 0;
  std::int32_t low = 0;         // places the .IDX record of each message
  std::int32_t active = 0;      // read in Append and Update mode only
  std::int32_t last_block = 0;  // header block of the message appended last (0: none)
  // The MSGS file's length while the file stands at its end after an
  // append, so the next append needs neither its size nor a seek; -1 when
  // not known.
  std::int64_t msgs_end = -1;
  // Nothing was written to the files since they were last synced.
  bool on_disk = true;
  // The lengths of the MSGS file and the indexes that the numbers on disk
  // count, noted before the first message appended since the numbers were
  // read or written; -1 while none has been appended since.
  std::int64_t counted_msgs = -1;
  std::int64_t counted_ndx = -1;
  std::int64_t counted_idx = -1;
  // The first 12 bytes of the MSGS file (high, low, active) as the numbers
  // on disk have them: read when the base is opened for a change, and set
  // again each time the numbers are written.
  std::array<std::uint8_t, kBaseNumbersSize> numbers_on_disk{};
  // With NETWORK on: the base lock was given up while the base holds no
  // message its numbers do not count, so that the BBS may write meanwhile;
  // it is taken again (retake_base_lock) before the next message.
  bool lock_released = false;
  int area = -1;
  std::string area_tag;   // empty when no base is open for appending
  std::string msgs_path;  // the MSGS path as configured, for the error texts
  DupeHooks* dupes = nullptr;
  // Opened for appending: the MSGS file's identity, which tells the same
  // file under another name; the areas that store into it (area among
  // them), whose export pointers all go past what is appended; and the
  // area whose duplicate list goes with the base (-1: none), the one list
  // that every area on the base with duplicate checking uses.
  std::optional<host::FileId> file_id;
  std::vector<int> areas;
  int dupe_area = -1;
};

// The largest header number that a base can hold: an MBF number is exact
// only below 2^24. A base whose high, low or active number is larger is
// garbled, and one whose high or active number has reached it takes no more
// messages.
constexpr std::int32_t kMaxBaseNumber = (1 << 24) - 1;

// Whether one more message fits the header numbers of the open base.
inline bool has_room_for_message(const MsgBase& base) {
  return base.high < kMaxBaseNumber && base.active < kMaxBaseNumber;
}

// Attempts at the base lock before the base counts as locked by someone else.
constexpr int kLockAttempts = 29;

// The MSGS path of a message-base directory and file name: the separator of
// the directory's form ('/' or '\\') between them unless the directory
// already ends with it.
std::string msgs_path(const std::string& dir, const std::string& file);
// The same for an area's base.
std::string area_msgs_path(const config::AreaEntry& area);
// The indexes of a MSGS path: ".NDX" and ".IDX" appended.
std::string ndx_path(const std::string& msgs_path);
std::string idx_path(const std::string& msgs_path);

// Opens one base file with a C mode ("rb", "r+b"); the files are opened
// without any sharing restriction. A failure is fatal: "Cannot open " and the path.
host::File open_base_file(frame::Run& run, const std::string& path, const char* mode);

// Opens the indexes of the MSGS file at base.msgs_path with the C mode
// ("rb" or "r+b"): the .NDX, and when for_change is set also the .IDX if
// there is one; a base without .NDX is opened through its .IDX alone. false
// when a file cannot be opened, with failed_path naming it (the .NDX when
// the base has neither index) and errno telling why; whatever was opened is
// closed again.
bool open_base_indexes(MsgBase& base, const char* mode, bool for_change, std::string& failed_path);

// Puts each open index at the entry of message number low + entry: the .NDX
// at 4 * entry, the .IDX at 64 * entry. false when a seek fails.
bool position_indexes(MsgBase& base, std::int64_t entry);

// Opens the base of area_index:
// - kRead: read only, no lock; numbers high and low. A *start above high
//   closes the MSGS file again and returns 1 (the index is never opened); a
//   *start below low is raised to low. The index (the .NDX, else the .IDX)
//   is positioned at the entry of *start. A null start counts as 0.
// - kAppend, kUpdate: read and write; with NETWORK on the lock on bytes 16 to
//   21 of the MSGS file (kLockAttempts attempts, after each failed one the
//   text "Cannot lock message base, retry (%d)..." at the cursor: on a
//   terminal the cursor goes back so the next text overwrites it, elsewhere
//   each text ends with a line end so that a cron log stays readable);
//   numbers high, low and active; each index the base has positioned at the
//   first free entry, the entry of high + 1. kAppend under the lock (NETWORK
//   on) first cuts off what a writer killed before its numbers left past
//   the counted messages (only messages numbered above high, the last
//   perhaps half-written, and their index entries; anything else there
//   stays). Without the lock nothing is cut, for the tail may be a message
//   that the BBS is appending right now: the new messages go after the
//   MSGS file's real end (after the blocks that a message cut short there
//   claims), their index entries at their numbers' places.
//   Then kAppend settles and loads the duplicate list (base.dupes) of an
//   area with duplicate checking.
// The screen line is cleared from the cursor in every mode. Returns 0 when the
// base is open and positioned.
//
// Fatal: "Cannot open " and the MSGS, .NDX or .IDX path (the .NDX path when
// the base has neither index); "Cannot lock " and the MSGS path after the
// last attempt; "Cannot read from " and the MSGS path when its first 12 bytes
// cannot be read (a file shorter than that included), or when kAppend or
// kUpdate finds garbled numbers (see open_base_for_change).
// The buffer of a MSGS file open for appending, from the number of areas
// that may be open at once.
std::size_t append_buffer_size(const config::Config& cfg);

int open_msg_base(frame::Run& run, MsgBase& base, int area_index, std::int32_t* start,
                  BaseOpenMode mode);

// The rest of open_msg_base in kAppend mode for a MSGS file that the
// caller has opened read-write (base.msgs, with base.msgs_path): the lock,
// the numbers, the tail, the indexes, as there; base.file_id is set; then
// the duplicate list of list_area (an area with duplicate checking whose
// list goes with this base; -1 for none) is settled and loaded, and
// base.dupe_area set to it (-1 without base.dupes). Fatal errors as there.
void open_base_for_append(frame::Run& run, MsgBase& base, int list_area);

// What open_base_for_change found.
enum class ChangeOpen {
  kOpen,
  kCannotRead,      // the first 12 bytes of the MSGS file could not be read
  kBadNumbers,      // see open_base_for_change
  kIndexNotOpened,  // an index could not be opened (failed_path, errno)
};

// What becomes of messages past the ones the header numbers count (a
// writer's that has not written its numbers yet, or was killed before).
enum class UncountedTail {
  kLeave,
  kCut,       // cut off with their index entries (see open_msg_base): under the lock only
  kComplete,  // kept; the last, if cut short, padded with spaces to the blocks it claims
};

// The part of opening a base for a change that follows the lock, for every
// program that changes a base (open_msg_base, pcbmsg): the numbers high,
// low and active read from the open MSGS file; the indexes opened for
// change; the uncounted tail handled as told; each index positioned at the
// first free entry. kBadNumbers: high, low or active is above
// kMaxBaseNumber, high is below low - 1, or (append set) the first free
// entry lies further past the end of an index than the MSGS file has
// blocks, which only garbled numbers give; nothing is changed then.
ChangeOpen open_base_for_change(MsgBase& base, bool append, UncountedTail tail,
                                std::string& failed_path);

// Closes the indexes of the base, if open.
void close_base_indexes(MsgBase& base);

// Gives up the lock of a base open for a change (NETWORK on; nothing
// without it) between two units of work, when its numbers count every
// message appended. The files stay open.
void release_base_lock(frame::Run& run, MsgBase& base);
// Takes the lock of such a base again, as open_msg_base takes it, and reads
// its numbers again (what the BBS appended meanwhile is counted there); the
// indexes are opened again and positioned at the first free entry, an
// unfinished tail is cut as at the open. Nothing when the lock was kept.
void retake_base_lock(frame::Run& run, MsgBase& base);

// The closing order: the indexes, then (NETWORK on, unless given up already)
// the unlock, whose result is ignored, then the MSGS file. Writes nothing of its own; false when a
// close reports that something written to a file never reached it.
bool close_msg_base(frame::Run& run, MsgBase& base);

// The header block that the index (the .NDX, else the .IDX) gives message
// number of the base open for appending; 0 when it gives none or cannot be
// read. The indexes are put back at the first free entry.
std::int32_t indexed_block(MsgBase& base, std::int32_t number);

// Puts everything written to the open files of the base on disk (flush and
// fsync of the MSGS file and each open index), for a caller that wants the
// base to survive a crash while it stays open. false when a file could not
// be written.
bool sync_msg_base(MsgBase& base);

// One attempt at the base lock of an open MSGS file, and its release. The
// lock belongs to this open of the file (see host/lock.h): closing another
// descriptor of the file keeps it, and a second open of the same file, in
// this process too, cannot take it.
bool try_lock_base(const host::File& msgs);
void unlock_base(const host::File& msgs);

// What happens between two lock attempts (attempt is the number of the one
// that failed). By default a one-second sleep; tests set a shorter one. An
// empty function restores the default.
void set_lock_retry_wait(std::function<void(int attempt)> wait);

}  // namespace marlvex::msgbase
