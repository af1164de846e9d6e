#include "import/dupe_file.h"

#include <algorithm>
#include <new>

#include "frame/output.h"
#include "host/file.h"

namespace marlvex::import {

bool allocate_dupe_list(DupeList& list, std::size_t slot_count) {
  list.keys.reset(new (std::nothrow) std::uint32_t[slot_count + 1]());
  list.slot_count = list.keys ? slot_count : 0;
  return list.keys != nullptr;
}

void decode_dupe_file(util::Bytes file, DupeList& list) {
  std::size_t n = list.slot_count + 1;
  if (file.size() < dupe_file_size(list.slot_count)) {
    std::fill(list.keys.get(), list.keys.get() + n, 0u);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) list.keys[i] = util::get_le32(file, kDupeSlotSize * i);
}

std::vector<std::uint8_t> encode_dupe_file(const DupeList& list) {
  std::vector<std::uint8_t> bytes(dupe_file_size(list.slot_count));
  for (std::size_t i = 0; i <= list.slot_count; ++i)
    util::put_le32(bytes, kDupeSlotSize * i, list.keys[i]);
  return bytes;
}

bool check_duplicate(DupeList& list, std::uint32_t key) {
  std::uint32_t* slots = list.keys.get();
  for (std::size_t i = 0; i < list.slot_count && slots[i] != 0; ++i) {
    if (slots[i] == key) return true;
  }
  std::copy_backward(slots, slots + list.slot_count, slots + list.slot_count + 1);
  slots[0] = key;
  return false;
}

std::string dupe_file_path(const config::AreaEntry& area) {
  std::string path = area.base_dir;
  if (path.empty() || path.back() != '\\') path.push_back('\\');
  return path + area.base_file + kDupeFileExtension;
}

void load_dupe_file(frame::Run& run, DupeList& list, int area_index) {
  config::AreaEntry& area = run.cfg.areas[area_index];
  if (!list.keys && !allocate_dupe_list(list, run.cfg.dupe_check)) {
    frame::report_error(run.out, std::string(frame::kCannotAllocate) + "duplicate checking");
    area.base_mode = config::BaseMode::kNormal;
    return;
  }
  std::string path = dupe_file_path(area);
  // "a+b" creates a missing file and reads from its start.
  host::File f = frame::open_file(run.out, path, "a+b");
  f.seek(0);
  std::vector<std::uint8_t> bytes(dupe_file_size(list.slot_count));
  bytes.resize(f.read(bytes));
  decode_dupe_file(bytes, list);
}

void save_dupe_file(frame::Run& run, const DupeList& list, int area_index) {
  std::string path = dupe_file_path(run.cfg.areas[area_index]);
  if (!list.keys) return;
  if (!host::write_file_atomic(path, encode_dupe_file(list)))
    frame::fatal_error(run.out, std::string(frame::kCannotOpen) + path);
}

}  // namespace marlvex::import
