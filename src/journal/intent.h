// The intent record: what a run is about to make of its work, put on disk
// before the step it describes, so that a run killed at any moment leaves
// either nothing counted or everything needed to finish.
//
// A unit of work (one inbound packet tossed, one export handed over) is
// prepared first where nothing counts it yet: messages past a base's header
// numbers, files under temporary names, copies past their records' lengths.
// Then the record is written with the steps that complete the unit (redo)
// and synced: that is the unit's one commit point. The steps are carried
// out and the record removed. A run killed before the commit leaves a
// record without it (or none): what was prepared is dropped, by the record's
// undo steps where the work already reached files that others read (netmail
// appended to a mailer's packet), by the usual rules of each file otherwise
// (an uncounted tail, a temporary file). A run killed after the commit
// leaves the record, and the next run carries out its redo steps before it
// does anything else. Every step may be carried out again with the same
// result, so a run killed during recovery is recovered in turn.
//
// The record, MARLVEX.JNL in the installation folder, layout (all numbers
// little-endian): the tag "MVJN", a version byte (1), the committed byte (0
// or 1), the count of undo steps and of redo steps (16-bit each), the steps,
// and a CRC-32 of everything before it. A step: its kind byte, then its
// fields as length-prefixed byte strings (16-bit lengths for paths, 32-bit
// for data) and 64-bit numbers. In the file the record is followed by zero
// bytes to the file's end: each record is written over the last one at the
// file's length (grown by whole blocks when it is longer), so that putting
// it on disk writes data only. A record that is short, garbled, fails its
// CRC or is followed by anything but zeros was cut off while it was
// written, before its commit: it counts as none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/run.h"
#include "host/file.h"

namespace marlvex::journal {

enum class StepKind : std::uint8_t {
  // path renamed to target, when path exists (a file staged beside its
  // place, named by the record) and, with an identity, is still that file;
  // nothing when it is gone (done already) or is another file (staged by a
  // later unit under the same name, after this record's wipe was lost to a
  // power cut).
  kRename = 1,
  // path removed when it exists and, with an identity, is still that file
  // (device, inode and size), so that a name used again later is never hit.
  kRemove = 2,
  // The MSGS file at path gets the header numbers `after` (its first 12
  // bytes) when it still holds `before`; nothing when it holds `after`
  // already. Anything else there means the base changed since: reported
  // ("ERROR: Base %s has changed since the run that stored into it, its
  // last messages are left uncounted"), never overwritten. With lock set,
  // the base lock is taken for the change (NETWORK on).
  // length and size tell where the messages that `after` counts beyond
  // `before` lie in the MSGS file (from length, what `before` counts, to
  // size), data the names of the areas that store into the base (one a
  // line): at recovery, a base that grew meanwhile (the BBS wrote into it)
  // gets copies of those messages, while they are still whole there,
  // appended under the next free numbers (see recover).
  kBaseNumbers = 3,
  // path gets data whole: written beside it as "<path>.tmp" and renamed
  // into place, so that a run killed in the middle leaves nothing that the
  // step, carried out again, does not replace.
  kWriteFile = 4,
  // path cut back to length when it is longer; removed when length is 0
  // (a file the prepared work created). With an identity, only that file.
  kCut = 5,
};

inline constexpr std::size_t kBaseNumbersBytes = 12;

struct Step {
  StepKind kind = StepKind::kRename;
  std::string path;    // a host path
  std::string target;  // kRename: the host path it becomes
  std::vector<std::uint8_t> data;  // kWriteFile
  std::array<std::uint8_t, kBaseNumbersBytes> before{};  // kBaseNumbers
  std::array<std::uint8_t, kBaseNumbersBytes> after{};
  bool lock = false;         // kBaseNumbers
  std::int64_t length = 0;   // kCut; kBaseNumbers: the MSGS length `before` counts
  // kRename, kRemove, kCut: the file meant (nullopt: whatever has the name).
  std::optional<host::FileId> identity;
  std::int64_t size = -1;  // kRemove: the file's size when known (-1: any);
                           // kBaseNumbers: the MSGS length `after` counts
};

// The identity is that of the file at from when the step is made (none
// when there is no file there yet).
Step rename_step(std::string from, std::string to);
Step remove_step(std::string path, std::optional<host::FileId> identity = std::nullopt,
                 std::int64_t size = -1);
Step base_numbers_step(std::string msgs_path,
                       const std::array<std::uint8_t, kBaseNumbersBytes>& before,
                       const std::array<std::uint8_t, kBaseNumbersBytes>& after, bool lock);
Step write_file_step(std::string path, std::vector<std::uint8_t> data);
Step cut_step(std::string path, std::int64_t length,
              std::optional<host::FileId> identity = std::nullopt);

// What a unit of work means to do.
struct Intent {
  bool committed = false;
  std::vector<Step> undo;  // carried out when the commit never came
  std::vector<Step> redo;  // carried out once it came
};

inline constexpr char kIntentFile[] = "MARLVEX.JNL";

std::vector<std::uint8_t> encode_intent(const Intent& intent);
// nullopt for anything but a whole record with a good CRC.
std::optional<Intent> decode_intent(std::span<const std::uint8_t> bytes);
// The same for the file's bytes: a whole record, then nothing but zeros.
std::optional<Intent> decode_padded_intent(std::span<const std::uint8_t> bytes);

// Writes the record whole over any earlier one, zeros after it, and puts it
// on disk (one write and one fdatasync of MARLVEX.JNL, in the current
// folder, which is the installation). A failure is fatal: "Cannot write to
// MARLVEX.JNL".
void write_intent(frame::Run& run, const Intent& intent);
// The record is done with: removed. No sync, for carrying out its steps
// once more is harmless.
void clear_intent();
// The record is done with, for a caller that writes the next one soon (one
// per inbound packet): its tag is wiped in place, so that it reads as no
// record, and the file stays for the next record to be written over, which
// then changes the file's data only (removing and making the file again
// costs a journal commit of the file system at each record). No sync, as
// for clear_intent. remove_retired_intent removes the file once such work
// is over, when it holds no record.
void retire_intent();
void remove_retired_intent();
// The record in the installation, if a whole one is there.
std::optional<Intent> read_intent();

// Carries out the steps in order. A step that cannot be carried out for a
// reason other than being done already is reported (report_error) with its
// path, and the others still run. Returns the number of such failures (a
// base that changed since is reported and not counted: nothing can be done
// about it).
int carry_out(frame::Run& run, const std::vector<Step>& steps);

// Whether a committed record is on disk whose steps are not all carried
// out yet. A fatal error then must not undo anything the record counts (no
// uncounted tail cut, no staged file removed): the next run finishes it.
bool committed_work_pending();

// At the start of a run that writes mail (after the run lock, before the
// configuration and the state file are read): a committed record has its
// redo steps carried out, an uncommitted one its undo steps; then the
// record goes. A base of a kBaseNumbers step that grew since the record
// was written (the BBS appended after the killed run's messages, which its
// numbers do not count) gets, under its lock, copies of the killed run's
// messages appended after the BBS's with the next free numbers and their
// index entries, while those messages are still whole where the step says
// ("Base %s changed since the killed run: its %d messages renumbered from
// %d"); the duplicate list the killed run put aside for them is renamed
// for the new numbers; the areas on the base get their export pointers in
// the staged state file back to the BBS's first new message, and the
// copies' numbers go into the passed-over file, which the export skips;
// the record is written again for the new numbers before they are
// written, so that carrying it out once more does nothing twice. A record that is not whole is removed. Logged as
// "Recovered: the work of a killed run finished" or "Recovered: the
// unfinished work of a killed run dropped". Then the temporary files of the
// installation's own files (MARLVEX.CNF.1234.tmp and the like) that a killed
// run left are removed.
void recover(frame::Run& run);

// The commit point alone, for a caller that carries out some of the redo
// steps by means of its own with the same result (a base's numbers written
// through the descriptor that holds its lock, which a second descriptor
// could not take): the record written committed, and from now on counted
// as pending (committed_work_pending). The caller then carries out the
// steps in their order, the rest of them with finish_steps, and clears the
// record (clear_intent).
void write_committed(frame::Run& run, const Intent& intent);
// Carries out steps of a committed record as commit does: a step that
// fails (not a base that changed) is fatal, with the record kept.
void finish_steps(frame::Run& run, const std::vector<Step>& steps);

// Carries out a committed intent at once: writes it (the commit point),
// carries out its redo steps, and clears it. A step that fails (not a base
// that changed) is fatal, "ERROR: The work recorded in MARLVEX.JNL is not
// finished, the next run tries again", with the record kept.
void commit(frame::Run& run, const Intent& intent);

// The passed-over file, MARLVEX.SKP in the installation: numbers of
// messages that an area's export goes past without sending them (copies
// that recovery appended of messages that came in from the network), one
// range a line: "<first> <last> <area name>".
inline constexpr char kPassedOverFile[] = "MARLVEX.SKP";

struct PassedOver {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::string area;
};

// The ranges of the file; none when there is none (a line that is not a
// range is ignored).
std::vector<PassedOver> read_passed_over();
// Writes the ranges whole (beside the file, synced and renamed into
// place), or removes the file when there are none. false when that fails.
bool write_passed_over(const std::vector<PassedOver>& ranges);

}  // namespace marlvex::journal
