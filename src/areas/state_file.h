// MARLVEX.CNF, the last-read file: a plain sequence of 32-byte records, one
// per area, holding the export pointer and the traffic totals. Bytes 16-19 of
// the NET_MAIL record carry the netmail stamp while NET_TOSS is PCBOARD or BOTH.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "frame/last_read_layout.h"
#include "frame/run.h"
#include "host/file.h"

namespace marlvex::areas {

// The record layout (frame/last_read_layout.h).
inline constexpr const char* kLastReadFileName = frame::last_read::kFileName;
using frame::last_read::kExportedTotalOffset;
using frame::last_read::kExportPointerOffset;
using frame::last_read::kImportedTotalOffset;
using frame::last_read::kNameOffset;
using frame::last_read::kNameWidth;
using frame::last_read::kRecordSize;
using frame::last_read::kStampDateOffset;
using frame::last_read::kStampTimeOffset;

// Loads the records of the file's bytes into the area table and the stamp.
// A final fragment shorter than a record is ignored.
void load_last_read(std::span<const std::uint8_t> file, config::Config& cfg,
                    frame::NetmailStamp& stamp);

// The new bytes of the file: matching records rewritten in place, records of
// no area left as they are, a final fragment cut off, then one new record per
// area that had none, in table order. The totals written are those loaded
// plus what the run moved so far (imported_this_run, exported_this_run).
std::vector<std::uint8_t> save_last_read(std::span<const std::uint8_t> file, config::Config& cfg,
                                         const frame::NetmailStamp& stamp);

// Start of every command: reads MARLVEX.CNF, creating it empty when missing.
int read_last_read_file(frame::Run& run);
// End of EXPORT, IMPORT and TOSS, SET and STAT RESET: saves the area table.
// The new file is written beside the old one and renamed over it.
int write_last_read_file(frame::Run& run);
// The same without a word on the console (a missing file counts as empty),
// for the import, which saves the export pointers each time what it stored
// is on disk: a run killed afterwards then never exports what it imported.
void save_last_read_file(frame::Run& run);
// Its two halves: the new file written under its temporary name (file), and
// renamed over MARLVEX.CNF. A failed write of either is fatal ("Cannot
// write to MARLVEX.CNF"), as for the whole saves. With later, the staged
// file is synced by that group (and a failed sync reported by its caller).
void stage_last_read_file(frame::Run& run, host::StagedFile& file,
                          host::SyncGroup* later = nullptr);
void commit_last_read_file(frame::Run& run, host::StagedFile& file);

}  // namespace marlvex::areas
