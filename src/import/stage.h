// The private folder in WORK into which one bundle is unpacked. The
// unarchiver writes into an empty folder of its own, so that it never meets,
// and never replaces, a packet that is already in WORK. Once it succeeded,
// the bundle is recorded in the stage and put on disk, the bundle is
// removed, and only then are the files moved into WORK, each under a name
// that WORK does not hold yet. A run killed at any point leaves either a
// stage without its record (discarded: the bundle is still there and is
// unpacked again), a stage whose bundle is still there (the same), or a
// stage whose bundle is gone, which the next run completes: every packet of
// a bundle reaches WORK exactly once. A packet that lies in FILE on its own
// and cannot be renamed into WORK (another file system) takes the same road,
// its copy in a stage and the packet itself in the bundle's place.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/run.h"
#include "host/entries.h"

namespace marlvex::import {

// The names of the stage folders inside WORK: hidden, and no packet's.
inline constexpr const char kStagePrefix[] = ".marlvex-unpack.";

// The names of a folder, letter case aside (as DOS sees them), from one
// listing, kept up to date as entries are added: the names that a file moved
// in must not take.
class FolderNames {
 public:
  FolderNames();
  explicit FolderNames(const std::vector<std::string>& names);
  bool taken(std::string_view name) const;
  void add(std::string_view name);
  // A name that is not taken: eight hexadecimal digits and the extension of
  // the name given ("0721051e.PKT" may become "6b29cb27.PKT").
  std::string fresh_name(std::string_view like);

 private:
  std::unordered_set<std::string> upper_;
  std::uint32_t next_;
};

// The bundle that a stage holds the files of: its host path and identity.
struct BundleMark {
  std::string path;
  host::EntryInfo identity;
};
std::string encode_mark(const BundleMark& mark);
// The mark, or nullopt for bytes that are not a whole mark.
std::optional<BundleMark> decode_mark(std::span<const std::uint8_t> bytes);

struct Stage {
  std::string dir;  // host path of WORK/.marlvex-unpack.XXXXXX
  // The folder that the unarchiver gets.
  std::string out() const { return dir + "/out/"; }
  std::string mark() const { return dir + "/bundle"; }
};

// A new stage inside WORK (a host path), with its empty out folder.
std::optional<Stage> make_stage(const std::string& work);
// Writes the mark beside the out folder and puts it on disk, the files the
// unarchiver wrote with it; false when any of that failed.
bool write_mark(const Stage& stage, const BundleMark& mark);
std::optional<BundleMark> read_mark(const Stage& stage);
// Removes the stage with whatever it holds.
bool discard_stage(const Stage& stage);

// The regular files of WORK, by identity: tells whether a file is a second
// name of one that WORK holds (a hard link made by a killed move whose old
// name was not yet removed). WORK is listed at the first question.
class WorkInodes {
 public:
  bool holds(const std::string& work, const host::EntryInfo& file);

 private:
  bool listed_ = false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> inodes_;
};

// Moves one file into WORK (a host path) under its own name, or under a
// fresh one when WORK has that name already, letter case aside; nothing in
// WORK is replaced. The name it got, added to the set, or nullopt with errno
// set (EXDEV: the file is on another file system than WORK).
std::optional<std::string> move_file_into_work(const std::string& from, const std::string& name,
                                               FolderNames& names, const std::string& work);

// Moves every regular file at the top of the stage's out folder into WORK
// (a host path): under its own name, or under a fresh one when WORK has that
// name already, letter case aside; nothing in WORK is ever replaced. The
// names of WORK are taken from the set and added to it. A file that cannot
// be moved is fatal ("Cannot write to "); the stage then stays for the next
// run to complete.
void move_into_work(frame::Run& run, const Stage& stage, FolderNames& names,
                    const std::string& work);

// Completes or discards what killed runs left: for each stage folder among
// the names of WORK, a stage without a whole mark, or whose bundle is still
// there as it was, is discarded; one whose bundle is gone has its files moved
// into WORK.
void resume_stages(frame::Run& run, FolderNames& names, const std::vector<std::string>& listing,
                   const std::string& work);

}  // namespace marlvex::import
