#include "msgbase/msg_base.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "frame/output.h"
#include "host/clock.h"
#include "host/lock.h"
#include "host/path.h"
#include "msgbase/base_format.h"
#include "msgbase/base_reader.h"
#include "msgbase/idx_format.h"
#include "util/format.h"

namespace marlvex::msgbase {

namespace {

std::function<void(int)>& retry_wait() {
  static std::function<void(int)> wait;
  return wait;
}

void wait_before_retry(int attempt) {
  if (retry_wait()) {
    retry_wait()(attempt);
  } else {
    host::sleep_ms(1000);
  }
}

// The retry text stands at the cursor, which goes back to where the text
// began, so the next attempt overwrites it. Without a terminal there is no
// cursor to put back: each text gets its own line, which keeps a cron log readable.
void show_lock_retry(frame::Run& run, int attempt) {
  host::Console& console = run.out.console;
  console.save_cursor();
  frame::print(run.out, "Cannot lock message base, retry (%d)...", attempt);
  if (!console.terminal()) frame::print(run.out, "\n");
  console.restore_cursor();
  console.flush();
}

void lock_msg_base(frame::Run& run, MsgBase& base) {
  for (int attempt = 1;; ++attempt) {
    if (try_lock_base(base.msgs)) return;
    const int lock_errno = errno;
    show_lock_retry(run, attempt);
    if (attempt == kLockAttempts) {
      run.out.console.clear_to_end_of_line();
      errno = lock_errno;
      frame::fatal_error(run.out, "Cannot lock " + base.msgs_path);
    }
    wait_before_retry(attempt);
  }
}

MsgBaseHeader read_base_numbers(frame::Run& run, MsgBase& base) {
  std::array<std::uint8_t, kBaseNumbersSize> b{};
  errno = 0;
  if (!base.msgs.seek(0) || !base.msgs.read_exact(b)) {
    // A short file leaves no system error to show.
    frame::fatal_error(run.out, "Cannot read from " + base.msgs_path,
                       errno != 0 ? frame::SystemError::kPlain : frame::SystemError::kNone);
  }
  return decode_msg_base_header(b);
}

// Where the messages that the header numbers count end: after the message
// numbered high (the block its index entry names), or after the base header
// block when high is below low. nullopt when that message cannot be found
// as the index says.
std::optional<std::int64_t> counted_end(MsgBase& base) {
  if (base.high < base.low) return static_cast<std::int64_t>(kBlockSize);
  const std::int32_t block = indexed_block(base, base.high);
  MsgHeader h;
  if (block == 0 || !read_msg_header(base, block, h) || h.number != base.high || h.block_count == 0)
    return std::nullopt;
  return block_offset(block) + static_cast<std::int64_t>(h.block_count) * kBlockSize;
}

// A writer killed while it appended (this program, or another one under the
// lock) leaves messages past the last one the header numbers count, the
// last of them perhaps cut short; a message appended after it would start
// inside it. Such a tail, only messages numbered above high with perhaps a
// piece of one at the end, is cut off, and the index entries written for it
// with it. Anything else past the counted messages stays as it is.
void cut_unfinished_tail(MsgBase& base) {
  const std::optional<std::int64_t> end = counted_end(base);
  const std::int64_t length = base.msgs.size();
  if (!end || length <= *end) return;
  for (std::int64_t at = *end; at + static_cast<std::int64_t>(kMsgHeaderSize) <= length;) {
    MsgHeader h;
    if (!read_msg_header(base, static_cast<std::int32_t>(at / kBlockSize + 1), h)) return;
    if (h.number <= base.high) return;  // a message the base counts
    if (h.block_count == 0) break;
    at += static_cast<std::int64_t>(h.block_count) * kBlockSize;
  }
  const std::int64_t entries = static_cast<std::int64_t>(base.high) - base.low + 1;
  base.msgs.truncate(*end);
  if (base.index && base.index.size() > entries * static_cast<std::int64_t>(kIndexEntrySize))
    base.index.truncate(entries * static_cast<std::int64_t>(kIndexEntrySize));
  if (base.idx && base.idx.size() > entries * static_cast<std::int64_t>(kIdxRecordSize))
    base.idx.truncate(entries * static_cast<std::int64_t>(kIdxRecordSize));
}

// Without the lock the tail stays: it may be a message that the BBS is
// appending right now. One that stands cut short at the end of the file
// gets the blocks its header claims, as spaces, so that the new messages
// come after it, the chain of messages stays whole, and what its writer
// may still write lands in its own blocks.
void complete_unfinished_tail(MsgBase& base) {
  const std::optional<std::int64_t> end = counted_end(base);
  const std::int64_t length = base.msgs.size();
  if (!end || length <= *end) return;
  std::int64_t at = *end;
  while (at + static_cast<std::int64_t>(kMsgHeaderSize) <= length) {
    MsgHeader h;
    if (!read_msg_header(base, static_cast<std::int32_t>(at / kBlockSize + 1), h)) return;
    if (h.number <= base.high || h.block_count == 0) return;  // no tail of messages
    at += static_cast<std::int64_t>(h.block_count) * kBlockSize;
  }
  if (at <= length || !base.msgs.seek(0, SEEK_END)) return;
  const std::vector<std::uint8_t> spaces(static_cast<std::size_t>(at - length), ' ');
  base.msgs.write(spaces);
  base.msgs.flush();
}

}  // namespace

std::string msgs_path(const std::string& dir, const std::string& file) {
  return host::join_path(dir, file);
}

std::string area_msgs_path(const config::AreaEntry& area) {
  return msgs_path(area.base_dir, area.base_file);
}

std::string ndx_path(const std::string& msgs_path) { return msgs_path + ".NDX"; }

std::string idx_path(const std::string& msgs_path) { return msgs_path + ".IDX"; }

host::File open_base_file(frame::Run& run, const std::string& path, const char* mode) {
  host::File f = host::File::open(path, mode);
  if (!f) frame::fatal_error(run.out, frame::kCannotOpen + path);
  return f;
}

bool try_lock_base(const host::File& msgs) {
  return host::try_lock_region(msgs.fd(), host::kBaseLockOffset, host::kBaseLockLength);
}

void unlock_base(const host::File& msgs) {
  host::unlock_region(msgs.fd(), host::kBaseLockOffset, host::kBaseLockLength);
}

bool open_base_indexes(MsgBase& base, const char* mode, bool for_change, std::string& failed_path) {
  const std::string ndx = ndx_path(base.msgs_path);
  const std::string idx = idx_path(base.msgs_path);
  base.index = host::File::open(ndx, mode);
  const bool ndx_missing = !base.index && errno == ENOENT;
  if (!base.index && !ndx_missing) {
    failed_path = ndx;
    return false;
  }
  if (base.index && !for_change) return true;
  // Only a missing file counts as no .IDX; one that is there but cannot be
  // opened would leave the index out of step with what is appended.
  base.idx = host::File::open(idx, mode);
  if (base.idx) return true;
  const int idx_errno = errno;
  if (idx_errno == ENOENT && base.index) return true;
  failed_path = idx_errno == ENOENT ? ndx : idx;
  base.index.close();
  errno = idx_errno;
  return false;
}

bool position_indexes(MsgBase& base, std::int64_t entry) {
  bool ok = true;
  if (base.index) ok = base.index.seek(entry * static_cast<std::int64_t>(kIndexEntrySize)) && ok;
  if (base.idx) ok = base.idx.seek(entry * static_cast<std::int64_t>(kIdxRecordSize)) && ok;
  return ok;
}

void set_lock_retry_wait(std::function<void(int attempt)> wait) { retry_wait() = std::move(wait); }

namespace {

// Whether the first free entry of each open index lies within reach: at
// most as many entries past the index's end as the MSGS file has blocks
// (messages a killed writer appended before their entries). A sound base
// never fails this; a garbled high number would otherwise send the next
// entry gigabytes past the end of the index.
bool free_entry_within_reach(MsgBase& base, std::int64_t entry) {
  const std::int64_t blocks = base.msgs.size() / static_cast<std::int64_t>(kBlockSize);
  const auto within = [&](const host::File& f, std::size_t entry_size) {
    return !f || entry <= f.size() / static_cast<std::int64_t>(entry_size) + blocks;
  };
  return within(base.index, kIndexEntrySize) && within(base.idx, kIdxRecordSize);
}

}  // namespace

ChangeOpen open_base_for_change(MsgBase& base, bool append, UncountedTail tail,
                                std::string& failed_path) {
  std::array<std::uint8_t, kBaseNumbersSize> b{};
  errno = 0;
  if (!base.msgs.seek(0) || !base.msgs.read_exact(b)) return ChangeOpen::kCannotRead;
  const MsgBaseHeader numbers = decode_msg_base_header(b);
  base.numbers_on_disk = b;
  base.high = numbers.high;
  base.low = numbers.low;
  base.active = numbers.active;
  // Numbers beyond what an MBF number holds exactly come only from a garbled
  // header; one more message would not even be counted right.
  if (numbers.high > kMaxBaseNumber || numbers.low > kMaxBaseNumber ||
      numbers.active > kMaxBaseNumber)
    return ChangeOpen::kBadNumbers;
  const std::int64_t entry = static_cast<std::int64_t>(numbers.high) - numbers.low + 1;
  if (entry < 0) return ChangeOpen::kBadNumbers;
  if (!open_base_indexes(base, "r+b", true, failed_path)) return ChangeOpen::kIndexNotOpened;
  if (append && !free_entry_within_reach(base, entry)) {
    close_base_indexes(base);
    return ChangeOpen::kBadNumbers;
  }
  if (tail == UncountedTail::kCut) {
    cut_unfinished_tail(base);
  } else if (tail == UncountedTail::kComplete) {
    complete_unfinished_tail(base);
  }
  position_indexes(base, entry);
  base.last_block = 0;
  base.msgs_end = -1;
  return ChangeOpen::kOpen;
}

namespace {

// Opening for a change once the MSGS file is open: the lock (NETWORK on),
// the numbers and the indexes; the unfinished tail of a killed writer is
// cut in kAppend mode only while the lock is ours, for without it the
// tail may be what the BBS is appending at this moment.
void open_opened_base_for_change(frame::Run& run, MsgBase& base, BaseOpenMode mode) {
  const bool locked = run.cfg.network;
  if (locked) lock_msg_base(run, base);
  base.lock_released = false;
  run.out.console.clear_to_end_of_line();
  const bool append = mode == BaseOpenMode::kAppend;
  std::string failed;
  const UncountedTail tail = !append  ? UncountedTail::kLeave
                             : locked ? UncountedTail::kCut
                                      : UncountedTail::kComplete;
  switch (open_base_for_change(base, append, tail, failed)) {
    case ChangeOpen::kOpen:
      return;
    case ChangeOpen::kCannotRead:
      // A short file leaves no system error to show.
      frame::fatal_error(run.out, "Cannot read from " + base.msgs_path,
                         errno != 0 ? frame::SystemError::kPlain : frame::SystemError::kNone);
    case ChangeOpen::kBadNumbers:
      frame::fatal_error(run.out, "Cannot read from " + base.msgs_path, frame::SystemError::kNone);
    case ChangeOpen::kIndexNotOpened:
      frame::fatal_error(run.out, frame::kCannotOpen + failed);
  }
}

}  // namespace

void open_base_for_append(frame::Run& run, MsgBase& base, int list_area) {
  base.msgs.set_buffer(append_buffer_size(run.cfg));
  base.file_id = host::file_id(base.msgs);
  open_opened_base_for_change(run, base, BaseOpenMode::kAppend);
  // The list goes with the numbers just read, so it is loaded under the lock.
  base.dupe_area = base.dupes != nullptr ? list_area : -1;
  if (base.dupe_area >= 0) {
    base.dupes->settle(base.dupe_area, base);
    base.dupes->load(base.dupe_area);
  }
}

std::size_t append_buffer_size(const config::Config& cfg) {
  // A write call costs the system about as much as a few pages of data in
  // it: fewer, larger writes when few bases share the room, 4 KB at the least.
  constexpr std::size_t kRoom = 320 * 1024;
  constexpr std::size_t kLeast = 4096;
  constexpr std::size_t kMost = 64 * 1024;
  const std::size_t bases = std::max<std::size_t>(1, cfg.areas.size());
  return std::clamp(kRoom / bases / kLeast * kLeast, kLeast, kMost);
}

int open_msg_base(frame::Run& run, MsgBase& base, int area_index, std::int32_t* start,
                  BaseOpenMode mode) {
  if (area_index < 0 || area_index >= static_cast<int>(run.cfg.areas.size())) {
    frame::fatal_error(run.out, util::format("Cannot open the base of area %d", area_index),
                       frame::SystemError::kNone);
  }
  const config::AreaEntry& area = run.cfg.areas[area_index];
  const bool changing = mode != BaseOpenMode::kRead;

  base.msgs_path = area_msgs_path(area);
  base.msgs = open_base_file(run, base.msgs_path, changing ? "r+b" : "rb");
  if (mode == BaseOpenMode::kAppend) {
    open_base_for_append(run, base,
                         area.base_mode == config::BaseMode::kDupeCheck ? area_index : -1);
    return 0;
  }
  if (changing) {
    open_opened_base_for_change(run, base, mode);
    return 0;
  }
  run.out.console.clear_to_end_of_line();
  const MsgBaseHeader numbers = read_base_numbers(run, base);
  base.high = numbers.high;
  base.low = numbers.low;
  std::int32_t from = start != nullptr ? *start : 0;
  if (from > numbers.high) {
    base.msgs.close();
    return 1;
  }
  if (from < numbers.low) {
    from = numbers.low;
    if (start != nullptr) *start = from;
  }
  std::string failed;
  if (!open_base_indexes(base, "rb", false, failed))
    frame::fatal_error(run.out, frame::kCannotOpen + failed);
  position_indexes(base, static_cast<std::int64_t>(from) - numbers.low);
  base.last_block = 0;
  base.msgs_end = -1;
  return 0;
}

std::int32_t indexed_block(MsgBase& base, std::int32_t number) {
  std::int32_t block = 0;
  if (number >= base.low && number <= base.high) {
    if (base.index) {
      std::array<std::uint8_t, kIndexEntrySize> b{};
      if (base.index.seek(index_offset(number, base.low)) && base.index.read_exact(b))
        block = decode_index_entry(b).header_block;
    } else if (base.idx) {
      std::array<std::uint8_t, kIdxRecordSize> b{};
      if (base.idx.seek(idx_offset(number, base.low)) && base.idx.read_exact(b))
        block = idx_header_block(decode_idx_record(b));
    }
  }
  position_indexes(base, static_cast<std::int64_t>(base.high) - base.low + 1);
  return block > 1 ? block : 0;
}

void close_base_indexes(MsgBase& base) {
  base.index.close();
  base.idx.close();
}

void release_base_lock(frame::Run& run, MsgBase& base) {
  if (!run.cfg.network || !base.msgs || base.lock_released) return;
  unlock_base(base.msgs);
  base.lock_released = true;
}

void retake_base_lock(frame::Run& run, MsgBase& base) {
  if (!base.lock_released) return;
  close_base_indexes(base);
  open_opened_base_for_change(run, base, BaseOpenMode::kAppend);
}

bool close_msg_base(frame::Run& run, MsgBase& base) {
  const bool index_closed = base.index.close();
  const bool idx_closed = base.idx.close();
  if (run.cfg.network && !base.lock_released) unlock_base(base.msgs);
  base.lock_released = false;
  const bool msgs_closed = base.msgs.close();
  return index_closed && idx_closed && msgs_closed;
}

bool sync_msg_base(MsgBase& base) {
  bool ok = true;
  for (host::File* f : {&base.msgs, &base.index, &base.idx})
    if (*f && !f->sync()) ok = false;
  return ok;
}

}  // namespace marlvex::msgbase
