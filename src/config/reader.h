// The MARLVEX.CFG reader: a pure function from the file's decoded text to the
// configuration of config.h. It never prints and never ends the program; it
// returns the first fatal fault (with the line it was found on and the help
// lines of the keyword) or the non-fatal warnings, and the frame reports them.
//
// Choices where the file format leaves room:
// - A directory value of exactly 64 characters keeps all 64 and gets its
//   backslash appended (65 characters); a 65th character is dropped.
// - AREA_MSGS keeps all 12 characters it may have.
// - A detail line before the first line of its kind (PASSWORD, NODE_LEVEL,
//   COMPRESS, FLOW_TYPE, USE_AKA before any NODE; AKA_TAG, AKA_DOMAIN before
//   any AKA; AREA_MSGS, AREA_LEVEL before any AREA) is ignored without a
//   message and without looking at its value, like the detail lines of a
//   table that is full; it is only noted, for CHECK. SYSOP before the first NODE sets the global sysop.
//   PACKET_PASSWORD before any NODE is an error instead: ignored, it would
//   leave the node it was meant for unprotected without a word.
// - "NODE without data" comes without help lines; "incorrect NODE parameter"
//   is followed by the NODE help lines (also for ORIGIN and AKA addresses).
// - A NUL byte ends a line's text for every purpose but the length check,
//   which counts every byte up to the line feed.
// - ROUTE takes an address as NODE does, without an area list; once the last
//   line is read it must be the address of a configured NODE (else the error
//   names the ROUTE line). A later ROUTE line replaces an earlier one. Without
//   INTERFACE BINKLEY it is kept but warned about, for it changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace marlvex::config {

inline constexpr char kConfigFileName[] = "MARLVEX.CFG";
// Printed before every configuration error, with the file name and the line.
inline constexpr char kErrorPrefixFormat[] = "ERROR in %s line %d : ";
constexpr std::size_t kMaxLineLength = 1024;

struct ConfigError {
  int line = 0;      // the line counter when the fault was found (0: no line read)
  std::string text;  // for the error reporter
  std::vector<std::string> help_lines;  // for standard output, each with its "\n"
  // Not a fault of the text: memory for a table could not be had. The frame
  // reports `text` through the common fatal-error path with the system's
  // error text (ENOMEM), without the "ERROR in" prefix.
  bool system_error = false;
};

struct ReadResult {
  bool ok = true;
  ConfigError error;                  // when !ok
  std::vector<std::string> warnings;  // when ok: the table-full warnings, for the error reporter
  // Lines that were read but change nothing, which a run passes over without
  // a word and CHECK shows: a detail line before the first line of its kind.
  std::vector<std::string> notes;
};

// The "ERROR in MARLVEX.CFG line %d : " prefix of a configuration error.
std::string error_prefix(int line);

// Reads the configuration from the decoded text of MARLVEX.CFG into cfg.
// cfg should hold the defaults of config.h; the directories BAD, NET_MAIL,
// LOST_MAIL, FILE, WORK, PACKET and MAIL and the three tables are emptied
// first. When ok, cfg holds the configured areas followed by the NET_MAIL
// and LOST_MAIL pseudo-areas, and area_count is set; the node count is
// cfg.node_count(). When not ok, cfg holds what was read before the fault.
ReadResult read_config_text(std::string_view text, Config& cfg);

}  // namespace marlvex::config
