#include "import/dupe_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

#include "frame/output.h"
#include "host/dir.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"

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
  return msgbase::area_msgs_path(area) + kDupeFileExtension;
}

bool load_dupe_file(frame::Run& run, DupeList& list, int area_index) {
  config::AreaEntry& area = run.cfg.areas[area_index];
  if (!list.keys && !allocate_dupe_list(list, run.cfg.dupe_check)) {
    frame::report_error(run.out, std::string(frame::kCannotAllocate) + "duplicate checking");
    area.base_mode = config::BaseMode::kNormal;
    return false;
  }
  std::string path = dupe_file_path(area);
  // "a+b" creates a missing file and reads from its start.
  host::File f = frame::open_file(run.out, path, "a+b");
  f.seek(0);
  // One byte more than the list tells a longer file from one of its size.
  std::vector<std::uint8_t> bytes(dupe_file_size(list.slot_count) + 1);
  bytes.resize(f.read(bytes));
  decode_dupe_file(bytes, list);
  return bytes.size() == dupe_file_size(list.slot_count);
}

void save_dupe_file(frame::Run& run, const DupeList& list, int area_index) {
  std::string path = dupe_file_path(run.cfg.areas[area_index]);
  if (!list.keys) return;
  frame::write_whole_file(run.out, path, encode_dupe_file(list));
}

std::string pending_dupe_file_path(const config::AreaEntry& area, std::int32_t high,
                                   std::int32_t block) {
  return dupe_file_path(area) + util::format(".%d.%d", high, block);
}

namespace {

// The high number and block of a pending list's file name; false for any
// other name.
bool parse_pending_name(std::string_view name, std::string_view prefix, std::int32_t& high,
                        std::int32_t& block) {
  if (name.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  std::string rest(name.substr(prefix.size()));
  std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 1 == rest.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (i != dot && !std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
  if (dot > 9 || rest.size() - dot - 1 > 9) return false;
  high = static_cast<std::int32_t>(std::strtol(rest.c_str(), nullptr, 10));
  block = static_cast<std::int32_t>(std::strtol(rest.c_str() + dot + 1, nullptr, 10));
  return true;
}

// Whether the name is that of a pending list still being written (its
// pending name, then ".<pid>.tmp").
bool is_staged_pending_name(std::string_view name, std::string_view prefix) {
  static constexpr std::string_view kTmp = ".tmp";
  if (name.size() <= kTmp.size() ||
      !std::equal(kTmp.begin(), kTmp.end(), name.end() - kTmp.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      }))
    return false;
  const std::string_view stem = name.substr(0, name.size() - kTmp.size());
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == stem.size()) return false;
  for (char c : stem.substr(dot + 1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  std::int32_t high = 0, block = 0;
  return parse_pending_name(stem.substr(0, dot), prefix, high, block);
}

}  // namespace

DupeFile::AreaList& DupeFile::entry(int area_index) {
  for (AreaList& a : open_)
    if (a.area == area_index) return a;
  AreaList& a = open_.emplace_back();
  a.area = area_index;
  if (!spare_.empty()) {
    a.list = std::move(spare_.back());
    spare_.pop_back();
  }
  return a;
}

DupeList* DupeFile::list_of(int area_index) {
  for (AreaList& a : open_)
    if (a.area == area_index) return a.list.keys ? &a.list : nullptr;
  return nullptr;
}

void DupeFile::load(int area_index) {
  AreaList& a = entry(area_index);
  a.file_holds_list = load_dupe_file(run_, a.list, area_index);
  // Without memory the area goes on as a plain base: nothing to keep.
  if (!a.list.keys) release(area_index);
}

void DupeFile::save(int area_index) {
  AreaList& a = entry(area_index);
  if (a.pending.empty()) {
    // Nothing stored since the list was loaded or saved: when the file
    // holds it byte for byte, there is nothing to write.
    if (!a.file_holds_list) save_dupe_file(run_, a.list, area_index);
  } else {
    const std::string path = dupe_file_path(run_.cfg.areas[area_index]);
    if (!host::rename_file(a.pending, path))
      frame::fatal_error(run_.out, std::string(frame::kCannotWrite) + path);
  }
  a.pending.clear();
  a.file_holds_list = true;
}

void DupeFile::release(int area_index) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->area != area_index) continue;
    if (it->list.keys) spare_.push_back(std::move(it->list));
    open_.erase(it);
    return;
  }
}

void DupeFile::prepare(int area_index, const msgbase::MsgBase& base, host::SyncGroup* later) {
  AreaList& a = entry(area_index);
  // Put aside already for these numbers: the bases of a packet are all put
  // on disk before the first of them has its numbers written.
  if (!a.pending.empty() && base.high == a.saved_high) return;
  a.pending.clear();
  if (!a.list.keys || base.high == a.saved_high || base.last_block == 0) return;
  const config::AreaEntry& area = run_.cfg.areas[area_index];
  std::string path = pending_dupe_file_path(area, base.high, base.last_block);
  // The list becomes the duplicate file by a rename, so it is made with
  // that file's permissions. A failure names the duplicate file: the
  // pending name is the program's own.
  const std::string dupe_path = dupe_file_path(area);
  host::StagedFile f;
  // Renamed to its pending name before the group syncs it: the group's
  // syncs, which commit the file system's journal, then put the name on
  // disk too.
  if (!f.stage(path, encode_dupe_file(a.list), dupe_path, later, dupe_path) || !f.commit())
    frame::fatal_error(run_.out,
                       (f.created() ? frame::kCannotWrite : frame::kCannotOpen) + dupe_path);
  a.pending = path;
  a.saved_high = base.high;
}

void DupeFile::settle(int area_index, msgbase::MsgBase& base) {
  const config::AreaEntry& area = run_.cfg.areas[area_index];
  AreaList& a = entry(area_index);
  a.pending.clear();
  a.saved_high = base.high;
  const std::string dir = host::join_path(area.base_dir, "");
  const std::string prefix = area.base_file + kDupeFileExtension + ".";
  std::vector<std::pair<std::int32_t, std::string>> pending;
  for (const host::DirEntry& e : host::find_files(dir, prefix + "*.*")) {
    std::int32_t high = 0, block = 0;
    if (is_staged_pending_name(e.name, prefix)) {
      // A list that a killed run was writing: whatever it was for, recovery
      // has dealt with it, and no other run writes one now (the base is ours).
      host::remove_file(dir + e.name);
      continue;
    }
    if (!parse_pending_name(e.name, prefix, high, block)) continue;
    // A list that waited for numbers that were written: the base counts its
    // messages, so their keys belong in the list.
    const bool written = base.high >= high && msgbase::indexed_block(base, high) == block;
    pending.emplace_back(written ? high : -1, dir + e.name);
  }
  std::sort(pending.begin(), pending.end());
  for (const auto& [high, path] : pending) {
    if (high < 0) {
      host::remove_file(path);
    } else if (!host::rename_file(path, dupe_file_path(area))) {
      frame::fatal_error(run_.out, std::string(frame::kCannotWrite) + dupe_file_path(area));
    }
  }
}

}  // namespace marlvex::import
