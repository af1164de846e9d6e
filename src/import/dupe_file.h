// The duplicate list of the area whose base is open for appending, and the
// duplicate file that keeps it between runs beside the area's MSGS file (the
// MSGS path with ".DUP" appended).
//
// DupeFile layout, no header: slot i at offset 4 * i for i from 0 to
// DUPE_CHECK - 1, each key an unsigned 32-bit little-endian number (0 = empty),
// newest first; then the overflow slot, which got the key pushed out of the
// last slot. Length 4 * (DUPE_CHECK + 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "frame/run.h"
#include "msgbase/msg_base.h"
#include "util/bytes.h"

namespace marlvex::import {

constexpr std::size_t kDupeSlotSize = 4;
inline constexpr const char kDupeFileExtension[] = ".DUP";

struct DupeList {
  std::size_t slot_count = 0;             // DUPE_CHECK
  std::unique_ptr<std::uint32_t[]> keys;  // slot_count slots, then the overflow slot
};

// The file's length for a list of that many slots.
constexpr std::size_t dupe_file_size(std::size_t slot_count) {
  return kDupeSlotSize * (slot_count + 1);
}

// Allocates the slots and the overflow slot, all empty; false when there is no memory.
bool allocate_dupe_list(DupeList& list, std::size_t slot_count);

// Fills the list from the file's bytes: the first dupe_file_size bytes of a
// file at least that long (a file written with a larger DUPE_CHECK is read as
// far as it fits); a shorter file leaves the list empty.
void decode_dupe_file(util::Bytes file, DupeList& list);
std::vector<std::uint8_t> encode_dupe_file(const DupeList& list);

// Looks the key (never 0) up among the slots, from the newest; an empty slot
// ends the search. True for a duplicate, which leaves the list unchanged;
// otherwise every key moves one slot towards the end, the last one into the
// overflow slot, and the key takes the first slot.
bool check_duplicate(DupeList& list, std::uint32_t key);

// The MSGS path of the area with ".DUP" appended.
std::string dupe_file_path(const config::AreaEntry& area);

// The list that waits for the header numbers it belongs to (see DupeHooks):
// the duplicate file's path, a dot, the base's high number, a dot and the
// header block of that number's message ("MSGS.DUP.1234.5678").
std::string pending_dupe_file_path(const config::AreaEntry& area, std::int32_t high,
                                   std::int32_t block);

// Loads the area's list, allocating it on first use. Without memory it
// reports "Cannot allocate buffer for duplicate checking" and the area is
// tossed without duplicate checking for the rest of the run. A duplicate file
// that does not exist is created empty; one that cannot be opened is fatal.
// True when the file holds exactly the list, byte for byte.
bool load_dupe_file(frame::Run& run, DupeList& list, int area_index);
// Writes the list into the area's duplicate file (under a temporary name,
// then renamed, so a crash never leaves a short file). Failure is fatal.
void save_dupe_file(frame::Run& run, const DupeList& list, int area_index);

// The duplicate checker of the import: the list of each base open for
// appending, loaded and saved by the message base when it opens and closes
// the base, and put aside with the numbers it waits for (DupeHooks). A list
// is known by its area (the base's dupe_area), whose .DUP file keeps it;
// the other areas with duplicate checking on the same base use it too. The
// bases a packet reaches stay open until the packet is done, so there is a
// list for each of them; the memory of a saved list is kept for the next.
class DupeFile : public msgbase::DupeHooks {
 public:
  explicit DupeFile(frame::Run& run) : run_(run) {}
  void load(int area_index) override;
  // The pending list, renamed into place; without one, the list written.
  void save(int area_index) override;
  // The area's base is closed: its list is dropped, its memory kept for the next.
  void release(int area_index) override;
  // Writes the pending list when messages were stored since the base was
  // opened or last saved (once for the same numbers: a second call before
  // save keeps the list put aside). Failure is fatal ("Cannot write to " and
  // the duplicate file's path).
  void prepare(int area_index, const msgbase::MsgBase& base, host::SyncGroup* later) override;
  // Every pending list of the area: renamed into place when the base's high
  // number reaches its number and the index gives that number its block,
  // deleted otherwise.
  void settle(int area_index, msgbase::MsgBase& base) override;

  // The loaded list of the area (a base's dupe_area); null when its base is
  // not open for appending or the list could not be allocated.
  DupeList* list_of(int area_index);

 private:
  struct AreaList {
    int area = -1;
    DupeList list;
    std::string pending;          // the list written by prepare, not yet saved
    std::int32_t saved_high = 0;  // the base's high number that the saved list goes with
    bool file_holds_list = false;  // the duplicate file has the list's bytes
  };
  AreaList& entry(int area_index);

  frame::Run& run_;
  std::vector<AreaList> open_;
  std::vector<DupeList> spare_;  // allocated lists of saved areas, for reuse
};
}  // namespace marlvex::import
