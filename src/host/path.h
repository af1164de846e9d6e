// Path translation from the configured form (DOS "C:\PCB\MAIN\" or POSIX
// "/srv/ftn/in\") to the host form, and case-insensitive lookup of existing
// names, as DOS matched file names without regard to letter case.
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

// The absolute host path of a name in the current folder, for messages; the
// name alone when the current folder cannot be had.
std::string in_current_folder(std::string_view name);

}  // namespace marlvex::host
