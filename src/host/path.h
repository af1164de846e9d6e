// Path translation from the configured form (DOS "C:\PCB\MAIN\" or POSIX
// "/srv/ftn/in/") to the host form, the joining of file names onto a
// configured folder in the folder's own form, and case-insensitive lookup of
// existing names, as DOS matched file names without regard to letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marlvex::host {

// Every '\' becomes '/', a leading drive "X:" is replaced by the value of
// MARLVEX_DRIVE_X, repeated slashes collapse. nullopt when the drive has no mapping.
std::optional<std::string> to_host_path(std::string_view path);

// The host path of a configured path, with each component that does not
// exist as spelled replaced by an existing case variant in its folder. A name
// that exists in no case variant is kept as spelled (so a file to be created
// takes the existing variant when there is one, else the program's spelling).
std::optional<std::string> resolve_path(std::string_view path);

// True when a path names a DOS drive ("C:...").
bool is_dos_path(std::string_view path);

// True when a configured path is written in POSIX form ("/var/spool/ftn/in",
// "work/"): it has a '/', and neither a drive nor a '\'. Every other path is
// in DOS form ("C:\PCB\WORK", "pcb\", and a bare "work").
bool is_posix_form(std::string_view path);

// The separator of a configured path's form: '/' or '\'.
char separator_of(std::string_view path);

// A name in a configured folder, in the folder's form: the folder, its
// separator unless the folder already ends with it, and the name. An empty
// folder is DOS form: "\" and the name.
std::string join_path(std::string_view folder, std::string_view name);

// The absolute host path of a name in the current folder, for messages; the
// name alone when the current folder cannot be had.
std::string in_current_folder(std::string_view name);

}  // namespace marlvex::host
