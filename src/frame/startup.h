// The start-up of a run: the command line, the log's start line, the
// configuration, the banner and the summary; and the normal end.
#pragma once

#include <string>
#include <vector>

#include "frame/run.h"
#include "host/clock.h"

namespace marlvex::frame {

// Converts every argument to upper case in place.
void upper_case_args(std::vector<std::string>& args);

// The command code of the first argument, with SET needing three arguments
// and LIST two.
Command command_code(const std::vector<std::string>& args);

// Options are looked for only for codes 0 to 3 with at least two arguments:
// every argument from the second on is compared with STRIP, FORCE and DOOR.
Options scan_options(Command code, const std::vector<std::string>& args);
// The option words of EXPORT, IMPORT and TOSS that are none of STRIP, FORCE and DOOR.
std::vector<std::string> unknown_options(Command code, const std::vector<std::string>& args);

// "\n\n%s %s, %s (%s)" and the arguments, each after a blank.
std::string start_line(const host::RunStamp& stamp, const std::vector<std::string>& args);

// Reads MARLVEX.CFG from the current folder into run.cfg; configuration errors
// are reported with their line and help text and end the program (exit code 1).
void read_configuration(Run& run);

// Settings that would fail half-way through a run are refused at start: with
// INTERFACE FRONTDOOR a bundle's path travels in the 72-character subject of
// a file-attach message, which holds a PACKET folder of at most 59 characters
// and the 12-character bundle name; with INTERFACE BINKLEY a node in another
// zone above 4095 has no zone folder in the outbound. Ends the program
// (exit code 1).
void check_settings(Run& run);

// The version line in high intensity and the banner (console, and the caller in door mode).
void show_banner(Run& run);

// "ORIGIN ...", "Areas: %d", "Nodes: %d", "AKAs : %d".
void print_summary(Run& run);

// The summary line of a mail run on the console and in the log: packets
// tossed, messages stored, duplicates, lost mail, forwarded copies, messages
// exported, packets set aside.
void print_run_summary(Run& run);

// The closing "Normal exit" line (log, and the caller in door mode).
void log_normal_exit(Run& run);

}  // namespace marlvex::frame
