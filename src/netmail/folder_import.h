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
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "frame/run.h"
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

// Looks at every *.MSG file of the MAIL folder in directory order. The *.MSG
// counter of the run is raised to the highest number in the folder, so that
// files written later get higher numbers. With import, every file stamped
// later than the netmail stamp is taken (take_netmail_file); with or without
// it, the stamp moves to the newest file of the folder. Returns 1 when the
// folder holds a *.MSG file, 0 when it holds none (nothing changes then).
int scan_netmail_folder(frame::Run& run, AreafixContext& ctx, bool import);

// Takes one file into the netmail base when it is addressed to us: logged as
// "Imported : " and its name, its text converted (origin zone and point from
// its INTL and FMPT lines), stored with the first line "FROM: (...)", handed
// to AreaFix when its to name is "AREAFIX", and deleted with NET_TOSS PCBOARD.
// A file shorter than its 190-byte header is reported and left where it is.
// A text longer than the message text buffer is cut, with the report
// "ERROR: Message text to long!". A file that cannot be opened is fatal.
void take_netmail_file(frame::Run& run, AreafixContext& ctx, const FolderEntry& entry);

}  // namespace marlvex::netmail
