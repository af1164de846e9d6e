// The netmail folder's *.MSG files, in any letter case: their numbering, shared
// by every writer of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/run.h"

namespace marlvex::outbound {

// A message written under its temporary name whose rename into the folder
// is left to the caller (host paths).
struct StagedMsgFile {
  std::string temporary;
  std::string final_path;
};

struct MsgFolder {
  std::uint16_t next_msg_number = 0;  // 0 until the folder has been looked at
  // While set, messages are staged rather than put into the folder: each
  // waits under its temporary name, listed in staged, for the commit of the
  // work that made it (the export), whose record renames it into place.
  bool defer = false;
  std::vector<StagedMsgFile> staged;
  // A staged message asks for the mailer's rescan semaphores once it is in place.
  bool rescan_owed = false;
};

// The number of a *.MSG name: its digits before the first "."; none when it
// does not fit the 16-bit counter.
std::optional<std::uint16_t> msg_file_number(const std::string& name);

// The largest number among the folder's *.MSG names, 0 when there is none.
// A name counts by the decimal digits before its first "." (none: 0); a
// number above 65535 cannot be the counter's and is passed over.
std::uint16_t highest_msg_number(frame::Run& run);

// Sets the counter from the folder when it is 0, increments it, and returns
// the decimal number and ".msg" (".MSG" when the folder is on a DOS drive).
// The first number is 2 even in an empty folder: 1.msg is the mailer's
// high-water mark, which it never sends. A number whose file is already in
// the folder in any letter case (the mailer numbers its own messages too) is
// passed over, so a writer never replaces a message; the counter wraps from
// 65535 to 2, never to 0 or 1.
std::string new_msg_file_name(frame::Run& run, MsgFolder& folder);

// Puts a finished message into the netmail folder under the name: written
// under a temporary name the mailer does not pick up ("5.msg.1234.tmp", and
// put on disk), then renamed, so the mailer never sees it half-written. While
// the folder defers, the rename is left to the caller (folder.staged). A
// failure is fatal: "Cannot open " and the path, then the system's error
// text.
void store_msg_file(frame::Run& run, MsgFolder& folder, const std::string& name,
                    std::span<const std::uint8_t> bytes);

// Gives each staged message whose name the folder holds by now (the mailer
// numbers its own messages too) the next free name, so that putting it in
// place replaces nothing. Called right before the staged messages are
// renamed.
void claim_staged_names(frame::Run& run, MsgFolder& folder);

// Removes the messages that a killed run left under their temporary names in
// the netmail folder ("5.msg.1234.tmp"): their work never reached its commit,
// or the commit's record has renamed them already. Called under the run lock
// once the record of a killed run is dealt with, when no run of ours writes
// there.
void remove_staged_msg_files(frame::Run& run);

}  // namespace marlvex::outbound
