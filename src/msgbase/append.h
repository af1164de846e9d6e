// Storing imported echomail: the tosser picks the base of each message's area
// with select_area_base, writes the message with append_message, and the base
// stays open and locked while messages for the same area keep coming;
// close_area_base writes the header numbers back and releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/run.h"
#include "host/sync_group.h"
#include "msgbase/base_format.h"
#include "msgbase/inbound_message.h"
#include "msgbase/msg_base.h"

namespace marlvex::msgbase {

// Results of select_area_base.
constexpr int kNoSuchArea = 0;
constexpr int kAreaBaseOpen = 1;
constexpr int kNetmailTag = 2;
constexpr int kAreaWithoutBase = 3;

// The index of the configured conference (not NET_MAIL nor LOST_MAIL) whose
// name is exactly the tag; -1 when none is.
int find_area(const config::Config& cfg, const std::string& tag);

// The bases of the areas a packet reaches, kept open (and locked with
// NETWORK on) until the packet is done, so that a packet whose areas
// alternate costs one open and one close of each base rather than one at
// every change of area. The base in use is the one handed to
// select_area_base; the others wait here, the least recently used first.
// None of them has its numbers written before the packet is done.
//
// When as many wait as waiting_base_cap allows, the oldest is parked to
// make room: its messages put on disk, its indexes closed; its MSGS file
// stays open, and locked, so that nobody appends behind messages that its
// numbers do not count yet. A later message of the packet for a parked base
// opens its indexes again and goes on after what it holds. The import
// closes them all at the end of every packet, tossed or set aside.
//
// A MSGS file is open at most once: areas whose bases are one file (under
// names that differ in letter case, in DOS or POSIX form, or through a
// symbolic link) share one open base, its numbers, indexes, lock and
// duplicate list. Which areas share a file is told by the identities of
// their MSGS files, taken once (learn_area_bases).
struct WaitingBases {
  // Lists, in the order the bases were put aside: one taken out of the
  // middle (the next message's area) leaves the others where they are.
  std::list<MsgBase> bases;
  std::list<MsgBase> parked;
  bool area_files_known = false;
  // By area index: the identity of each configured area's MSGS file;
  // nullopt for an area without base or a file that could not be looked at.
  std::vector<std::optional<host::FileId>> area_files;
};

// How many bases may wait with their indexes open: as many as the open
// files allowed to the process leave room for (host::open_file_limit), with
// the MSGS file of every configured area and some files to spare set
// aside; at least a few. set_waiting_base_cap sets it (0: by
// the limit again), for tests.
std::size_t waiting_base_cap(const config::Config& cfg);
void set_waiting_base_cap(std::size_t cap);

// Takes the identities of the configured areas' MSGS files, once for the
// waiting bases. A conference whose MSGS file is the netmail or the
// lost-mail base is refused before anything is stored, for those bases are
// written with their own numbers: fatal, "Cannot store area %s in the
// netmail base " (or "lost-mail base ") and that base's path.
void learn_area_bases(frame::Run& run, WaitingBases& waiting);

// The base of the configured area with exactly this tag, open for appending:
// 1 at once when it is the open one. When the open base is the area's base
// under another area's tag, it stays open and goes on for this area: the
// line end of the other area's console line, then this area's line
// "%-20s:        ". Otherwise the open base is put aside (closed without
// waiting bases), the area's console line printed and its base taken from
// the waiting ones or opened in Append mode (locked with NETWORK on, the
// duplicate list of the base loaded) and positioned at its end. 3 for an
// area without base (the open base stays open); else the open base is put
// aside and the result is 2 for the tag "MATRIX", 0 otherwise. Putting a
// base aside prints the line end of a close and moves the export pointers
// of its areas past the new messages.
int select_area_base(frame::Run& run, MsgBase& base, const std::string& tag,
                     WaitingBases* waiting = nullptr);

// Appends one message with its converted text to the open base. A text longer
// than kMaxStoredText is cut to it and the cut reported
// ("ERROR: Message text cut to %zu bytes in area %s!"). A base whose
// numbers have no room for another message (has_room_for_message), or a
// write that fails, is fatal at once ("Cannot write to " and the file's path).
//
// Wherever this header writes a base back, its messages reach the files
// first (flushed, and synced where the base is put on disk), then the
// numbers; a failed write of either is fatal ("Cannot write to " and the
// file's path) and no numbers are written after it.
void append_message(frame::Run& run, MsgBase& base, const InboundMessage& msg,
                    std::span<const std::uint8_t> text);

// Closes the base open for appending (nothing when none is): the indexes, the
// header numbers high and active written back (when they do not count every
// message appended yet), the unlock (NETWORK on), the
// MSGS file; the export pointer of every area on the base goes past the new
// messages (high + 1) so that the export does not send them back out; the
// duplicate list of the base is saved; a line end ends the area's console line.
void close_area_base(frame::Run& run, MsgBase& base);

// The first half of sync_area_base and close_waiting_bases for every base
// that a packet reached (the waiting ones, the parked ones and the open
// one): the messages written out, each duplicate list put aside; no numbers
// are written. The files go into the group, which the caller syncs with
// sync_staged_bases together with the other files it stages (host::SyncGroup).
// A caller that stages everything first learns of a failed write before any
// base counts a message of the packet.
void stage_area_bases(frame::Run& run, MsgBase& base, WaitingBases& waiting,
                      host::SyncGroup& staged);
// The staged group on disk; a failure is fatal, with the file's path.
void sync_staged_bases(frame::Run& run, host::SyncGroup& staged, MsgBase& base,
                       WaitingBases& waiting);

// Writes the header numbers and the duplicate list of the base open for
// appending back as close_area_base does and puts the base's files on disk
// first; the base stays open and locked, its export pointer past the new
// messages. Nothing happens when no base is open.
void sync_area_base(frame::Run& run, MsgBase& base);

// Closes every waiting and parked base as close_area_base does, with no
// console output, each put on disk (sync_msg_base) before it is unlocked
// and its duplicate list saved.
void close_waiting_bases(frame::Run& run, WaitingBases& waiting);

// close_waiting_bases and sync_area_base in one: the numbers of every base
// written, then synced all at once, then each duplicate list saved after
// its numbers and the waiting bases closed.
void commit_area_bases(frame::Run& run, MsgBase& base, WaitingBases& waiting);
// The same in two halves, for a caller whose intent record holds the numbers
// and has other steps to carry out while the disk takes them: the numbers
// written and their syncs started (the group's), then the syncs waited for,
// the duplicate lists saved and the waiting bases closed.
void write_area_numbers(frame::Run& run, MsgBase& base, WaitingBases& waiting,
                        host::SyncGroup& numbers);
void finish_area_commit(frame::Run& run, MsgBase& base, WaitingBases& waiting,
                        host::SyncGroup& numbers);

// The header of an imported message, number and block count left to
// write_message: status "*" when the attribute marks it private, else " ";
// date and time from the FidoNet date text; to and from as base_name; the
// subject's first 25 characters as they are; the reply fields empty, the
// message active and echomail.
MsgHeader imported_msg_header(const InboundMessage& msg);

// "mm-dd-yy" from the FidoNet date text "dd Mmm yy  hh:mm:ss": the month name
// at positions 3 to 5 as a number ("Jan" 01 to "Dec" 12, any other name 13),
// the day from positions 0 and 1, the year from 7 and 8.
std::string base_date(std::string_view fido_date);
// "hh:mm" from positions 11 to 15 when position 10 is a space, else 10 to 14.
std::string base_time(std::string_view fido_date);
// A name for the to and from fields: up to the first NUL, at most 25
// characters, "a" to "z" in upper case.
std::string base_name(std::string_view name);

}  // namespace marlvex::msgbase
