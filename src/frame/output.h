// The shared output operations: the log MARLVEX.LOG, the error reporter, the
// fatal-error convention, the common file open, and output to the caller in
// door mode. Every subsystem reports through these.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "host/caller.h"
#include "host/console.h"
#include "host/file.h"

namespace marlvex::frame {

// Message prefixes shared by several subsystems for their fatal errors.
inline constexpr const char kCannotOpen[] = "Cannot open ";
inline constexpr const char kCannotWrite[] = "Cannot write to ";
inline constexpr const char kBufferSetup[] = "Failed to set up buffer for ";
inline constexpr const char kCannotAllocate[] = "Cannot allocate buffer for ";

struct Output {
  host::File log;  // MARLVEX.LOG in text append mode; may be unopened (output lost)
  std::string log_name = "MARLVEX.LOG";  // for the report of a failed log write
  bool log_failed = false;               // that report has been made
  // Run by a fatal error before the program ends (once): the import puts
  // its open bases back as their numbers count them.
  std::function<void()> on_fatal;
  host::Console console;
  bool no_bell = false;
  bool door_mode = false;
  host::CallerLine* caller = nullptr;  // set by door mode
  // The errors reported so far: a run that ends normally after one exits 2.
  int errors = 0;
};

// Appends the text to the log; in door mode also sends it to the caller, and
// turns door mode off for good when that fails. A log that cannot be written
// ends nothing: the first failure is reported on standard error ("Cannot
// write to " and the log's name, the system's text), the run goes on.
void log_write(Output& out, std::string_view text);
// Starts a new log entry: a line end and 13 blanks, then a CR to the caller.
void log_new_line(Output& out);
// The error reporter: a new log entry with the text; the text, a line end and
// (unless NO_BELL) a bell on standard error and to the caller. Does not end the program.
// Every report counts as an error of the run.
void report_error(Output& out, std::string_view text);
// Reported the same way, but no error of the run: a warning.
void report_notice(Output& out, std::string_view text);

// The line that follows a fatal error naming a path in a folder: "Host
// path: " and the absolute host path tried when it is not the path named (a
// DOS path, a relative folder, another letter case found on disk), or
// "MARLVEX_DRIVE_X is not set" when the drive has no mapping. Empty for a bare
// name (a file of the installation folder) and for an absolute host path that
// names the file as it stands.
std::string host_path_note(std::string_view path);

// How the system's error text follows a fatal report.
enum class SystemError { kNone, kPlain, kReason };

// The fatal-error convention: report the text, print the system's text for
// errno (captured before anything is written) on standard error when asked,
// run out.on_fatal, and end the program with exit code 1.
[[noreturn]] void fatal_error(Output& out, std::string_view text,
                              SystemError sys = SystemError::kPlain);

// Ends the program with the exit code, flushing the log and the console.
[[noreturn]] void end_program(Output& out, int code);

// A write to the file at path (as configured) failed with the system's
// error code: fatal, "Cannot write to " and the path, the system's text.
[[noreturn]] void fatal_write_error(Output& out, const std::string& path, int error);

// Whole files written under a temporary name and renamed into place
// (host::StagedFile). A failure is fatal: "Cannot open " and the path when
// the file cannot be created at all, "Cannot write to " and the path when it
// cannot be written, put on disk or renamed. With later, the file is put on
// disk by that group, under the path's name (host::StagedFile::stage).
void stage_file(Output& out, host::StagedFile& file, const std::string& path,
                std::span<const std::uint8_t> data, std::string_view mode_of = {},
                host::SyncGroup* later = nullptr);
void commit_file(Output& out, host::StagedFile& file, const std::string& path);
// Both at once; kNone leaves out the sync, for a file that guards no mail
// and that every run writes anew (host::StagedFile::stage_unsynced).
enum class Sync { kFile, kNone };
void write_whole_file(Output& out, const std::string& path, std::span<const std::uint8_t> data,
                      Sync sync = Sync::kFile);

// Opens a file; a failure is fatal: "Cannot open " and the name, the system's text.
host::File open_file(Output& out, std::string_view name, const char* mode);

// Sends the characters one by one to the caller: 600 refused characters for
// the whole text, 100 ms apart, or a lost carrier, give up (false).
bool send_to_caller(Output& out, std::string_view text);
bool send_byte(Output& out, std::uint8_t byte);

// Progress text on standard output.
void print(Output& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace marlvex::frame
