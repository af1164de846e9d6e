#include "areas/state_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "frame/output.h"
#include "host/file.h"
#include "util/bytes.h"

namespace marlvex::areas {

namespace {

bool name_matches(std::span<const std::uint8_t> record, const std::string& name) {
  std::size_t len = 0;
  while (len < kNameWidth && record[kNameOffset + len] != 0) ++len;
  return len == name.size() &&
         std::memcmp(record.data() + kNameOffset, name.data(), len) == 0;
}

config::AreaEntry* find_area(std::span<const std::uint8_t> record, config::Config& cfg) {
  for (auto& a : cfg.areas)
    if (name_matches(record, a.name)) return &a;
  return nullptr;
}

bool keeps_stamp(const config::Config& cfg, const config::AreaEntry& a) {
  return a.name == "NET_MAIL" && cfg.net_toss != config::NetToss::kFrontDoor;
}

// A total as it stands with this run's messages: every state file that the
// run puts in place carries what the run has moved so far, so the last
// commit's one is the run's end already. Totals read from MARLVEX.CNF may
// stand near the largest number: they stay there.
std::uint32_t total_with_run(std::int32_t total, std::uint16_t this_run) {
  return static_cast<std::uint32_t>(
      std::min<long long>(static_cast<long long>(total) + this_run, INT32_MAX));
}

void put_numbers(std::span<std::uint8_t> rec, const config::AreaEntry& a) {
  util::put_le32(rec, kExportPointerOffset, static_cast<std::uint32_t>(a.export_pointer));
  util::put_le32(rec, kExportedTotalOffset, total_with_run(a.exported_total, a.exported_this_run));
  util::put_le32(rec, kImportedTotalOffset, total_with_run(a.imported_total, a.imported_this_run));
}

void put_stamp(std::span<std::uint8_t> rec, const frame::NetmailStamp& stamp) {
  util::put_le16(rec, kStampDateOffset, stamp.date);
  util::put_le16(rec, kStampTimeOffset, stamp.time);
}

}  // namespace

void load_last_read(std::span<const std::uint8_t> file, config::Config& cfg,
                    frame::NetmailStamp& stamp) {
  for (std::size_t off = 0; off + kRecordSize <= file.size(); off += kRecordSize) {
    auto rec = file.subspan(off, kRecordSize);
    config::AreaEntry* a = find_area(rec, cfg);
    if (a == nullptr) continue;
    a->export_pointer = util::get_le32s(rec, kExportPointerOffset);
    a->exported_total = util::get_le32s(rec, kExportedTotalOffset);
    a->imported_total = util::get_le32s(rec, kImportedTotalOffset);
    if (keeps_stamp(cfg, *a)) {
      stamp.date = util::get_le16(rec, kStampDateOffset);
      stamp.time = util::get_le16(rec, kStampTimeOffset);
    }
  }
}

std::vector<std::uint8_t> save_last_read(std::span<const std::uint8_t> file,
                                         config::Config& cfg,
                                         const frame::NetmailStamp& stamp) {
  // Whole records only: a fragment left by an interrupted write of an older
  // version is cut off, so appended records start on a record boundary.
  std::vector<std::uint8_t> out(file.begin(),
                                file.begin() + (file.size() / kRecordSize) * kRecordSize);
  for (auto& a : cfg.areas) a.in_state_file = false;
  for (std::size_t off = 0; off < out.size(); off += kRecordSize) {
    std::span<std::uint8_t> rec(out.data() + off, kRecordSize);
    config::AreaEntry* a = find_area(rec, cfg);
    if (a == nullptr) continue;
    // The record belongs to every area of its name (the first one's numbers
    // are kept in it), so none of them gets a record of its own below.
    for (auto& b : cfg.areas)
      if (b.name == a->name) b.in_state_file = true;
    if (keeps_stamp(cfg, *a)) put_stamp(rec, stamp);
    put_numbers(rec, *a);
  }
  for (auto& a : cfg.areas) {
    if (a.in_state_file) continue;
    std::uint8_t rec[kRecordSize] = {};
    util::put_text(rec, kNameOffset, kNameWidth, a.name, 0);
    if (keeps_stamp(cfg, a)) put_stamp(rec, stamp);
    put_numbers(rec, a);
    out.insert(out.end(), rec, rec + kRecordSize);
    // Later areas of the same name find this record at the next run, so they
    // get none of their own (the file would otherwise grow at every run).
    for (auto& b : cfg.areas)
      if (b.name == a.name) b.in_state_file = true;
  }
  return out;
}

int read_last_read_file(frame::Run& run) {
  frame::print(run.out, "Reading last read pointers...\n");
  host::File f;
  if (!host::file_exists(kLastReadFileName))
    f = frame::open_file(run.out, kLastReadFileName, "w+b");
  else
    f = frame::open_file(run.out, kLastReadFileName, "rb");
  std::vector<std::uint8_t> bytes = f.read_rest();
  f.close();
  load_last_read(bytes, run.cfg, run.netmail_stamp);
  return 0;
}

namespace {

void stage_records(frame::Run& run, const std::vector<std::uint8_t>& bytes, host::StagedFile& file,
                   host::SyncGroup* later = nullptr) {
  std::vector<std::uint8_t> out = save_last_read(bytes, run.cfg, run.netmail_stamp);
  frame::stage_file(run.out, file, kLastReadFileName, out, {}, later);
}

void save_records(frame::Run& run, const std::vector<std::uint8_t>& bytes) {
  host::StagedFile file;
  stage_records(run, bytes, file);
  frame::commit_file(run.out, file, kLastReadFileName);
}

}  // namespace

int write_last_read_file(frame::Run& run) {
  frame::print(run.out, "\nWriting last read pointers...\n");
  host::File f = frame::open_file(run.out, kLastReadFileName, "r+b");
  std::vector<std::uint8_t> bytes = f.read_rest();
  f.close();
  // The import's last commit may have put this very state in place already:
  // nothing then to write, nor to wait for.
  if (save_last_read(bytes, run.cfg, run.netmail_stamp) == bytes) return 0;
  save_records(run, bytes);
  return 0;
}

void stage_last_read_file(frame::Run& run, host::StagedFile& file, host::SyncGroup* later) {
  if (!host::file_exists(kLastReadFileName)) {
    stage_records(run, {}, file, later);
    return;
  }
  // Records of areas no longer configured are kept, so the file must be read.
  std::optional<std::vector<std::uint8_t>> bytes = host::read_file(kLastReadFileName);
  if (!bytes) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + kLastReadFileName);
  stage_records(run, *bytes, file, later);
}

void commit_last_read_file(frame::Run& run, host::StagedFile& file) {
  frame::commit_file(run.out, file, kLastReadFileName);
}

void save_last_read_file(frame::Run& run) {
  host::StagedFile file;
  stage_last_read_file(run, file);
  commit_last_read_file(run, file);
}

}  // namespace marlvex::areas
