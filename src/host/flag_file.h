// Flag files that other programs test for by name (the mailer's busy flags):
// created only when absent, under exactly the name given, and naming the
// process that made them. Unlike the rest of the host layer these calls never
// look for another letter-case variant of a name: a mailer that tests for
// "0118002a.bsy" sees only a file of that exact spelling.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace marlvex::host {

// Creates the file (host path) only if nothing of that exact name exists, in
// one step that no other process can interleave with, and writes the content.
// Returns 0, or the errno value: EEXIST when the name is taken. A file whose
// content could not be written whole is removed again. Where the file system
// has unnamed files (Linux's own do), the file appears under its name with
// its whole content, so a process killed meanwhile leaves none at all;
// elsewhere it is created and then written.
int create_exclusive(std::string_view path, std::span<const std::uint8_t> content);

// Creates the folder (host path) under exactly this name; true when it is
// there afterwards as a folder. The parent must exist. errno is set on failure.
bool make_directory_exact(std::string_view path);

// True when a folder or file of exactly this spelling exists (no case lookup).
bool exists_exact(std::string_view path);

// The ID of this process.
long process_id();

// True when a process with this ID exists (it may belong to another user).
// IDs below 1 name no single process and give false.
bool process_alive(long pid);

}  // namespace marlvex::host
