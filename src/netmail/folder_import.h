// Netmail from the mailer's netmail folder: the *.MSG files that are new
// since the last look and addressed to one of our addresses go into the
// netmail base (NET_TOSS PCBOARD deletes them afterwards, BOTH leaves them for
// the mailer); requests to "AREAFIX" among them are answered.
//
// "New" is decided by the file's DOS date and time against the netmail stamp
// of the run (kept in MARLVEX.CNF): the stamp of the newest file already
// looked at. Every file is looked at once; a file at or below the stamp is
// never opened again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "frame/run.h"
#include "host/file.h"
#include "netmail/areafix.h"

namespace marlvex::netmail {

// One *.MSG file of the folder as the directory lists it.
struct FolderEntry {
  std::string name;
  std::uint16_t date = 0;  // DOS packed date
  std::uint16_t time = 0;  // DOS packed time
  std::uint64_t size = 0;
};

// A stamp as one number: later stamps are greater.
constexpr std::uint32_t stamp_value(std::uint16_t date, std::uint16_t time) {
  return (static_cast<std::uint32_t>(date) << 16) | time;
}
inline bool stamp_later(const FolderEntry& e, const frame::NetmailStamp& s) {
  return stamp_value(e.date, e.time) > stamp_value(s.date, s.time);
}

// Whether a message to that net and node is ours: the net and node of the
// main address or of an AKA (zone and point are not compared).
bool addressed_to_us(const config::Config& cfg, std::uint16_t net, std::uint16_t node);

// A file whose message is in the netmail base, not yet counted there: its
// path and identity, so that its removal never hits a file that took its
// name since.
struct TakenFile {
  std::string path;
  std::optional<host::FileId> identity;
  std::int64_t size = -1;
};

// Makes what one scan took count, all of it at once: the netmail base's
// numbers, the stamp (run.netmail_stamp, in the state file), AreaFix's files
// and replies (areafix_files), the router's queued netmail, and the removal
// of the files given (those taken with NET_TOSS PCBOARD; none with BOTH).
using FolderCommit = std::function<void(frame::Run&, const std::vector<TakenFile>& remove)>;

// The commit for a caller without a packet's commit of its own: AreaFix's
// files written, the router's netmail appended to the hops' packets, the
// netmail base's numbers written and put on disk, and only then the files
// removed (a file that cannot be removed is reported, "ERROR: Cannot delete "
// and its path, and stays: the stamp is past it).
void commit_taken_files(frame::Run& run, AreafixContext& ctx,
                        const std::vector<TakenFile>& remove);

// Looks at every *.MSG file of the MAIL folder in directory order. The *.MSG
// counter of the run is raised to the highest number in the folder, so that
// files written later get higher numbers. With import, every file stamped
// later than the netmail stamp is taken (take_netmail_file); with or without
// it, the stamp moves to the newest file of the folder. When a file was
// taken, the scan ends with one commit (commit, or commit_taken_files when
// none is given) with the stamp already moved: a run killed before it takes
// the same files again, one killed after it none of them. Returns 1 when the
// folder holds a *.MSG file, 0 when it holds none (nothing changes then).
int scan_netmail_folder(frame::Run& run, AreafixContext& ctx, bool import,
                        const FolderCommit& commit = {});

// Takes one file into the netmail base when it is addressed to us: logged as
// "Imported : " and its name, its text converted (origin zone and point from
// its INTL and FMPT lines), stored with the first line "FROM: (...)" past the
// base's numbers, and handed to AreaFix when its to name is "AREAFIX" (whose
// files and replies wait for the commit). The file taken, or nullopt when it
// was not (not ours, gone, or too short). A file shorter than its 190-byte
// header is reported and left where it is. A text longer than the message
// text buffer is cut, with the report "ERROR: Message text to long!". A file
// that cannot be opened is fatal.
std::optional<TakenFile> take_netmail_file(frame::Run& run, AreafixContext& ctx,
                                           const FolderEntry& entry);

}  // namespace marlvex::netmail
