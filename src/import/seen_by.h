// SEEN-BY and PATH lines of an echomail text: cutting them off the text, and
// reading the PATH to find out whether the message has passed this system.
// Under TOSS the forwarding builds on these (the entry tables, the merged
// lines); the import needs only the cut and the PATH check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "util/bytes.h"

namespace marlvex::import {

constexpr std::size_t kNoReference = static_cast<std::size_t>(-1);

// Positions in the text buffer of the first SEEN-BY line's content and of
// the first PATH line's content (right after the ":"); kNoReference when absent.
struct SeenByPathRefs {
  std::size_t seen_by = kNoReference;
  std::size_t path = kNoReference;
};

// Cuts the first SEEN-BY line (a CR, an optional LF, "SEEN-BY:") and the first
// PATH line (a CR, an optional LF, ^A "PATH:") off the text, which holds
// `length` bytes and its NUL at text[length]. The text then ends right before
// the "S" of SEEN-BY (keeping the CR and LF before it) and the PATH line's CR
// becomes a NUL, so the SEEN-BY lines behind the cut end before the PATH.
// Later lines stay in the buffer behind the cut. Returns the new length.
std::size_t cut_seen_by_path(std::span<std::uint8_t> text, std::size_t length,
                             SeenByPathRefs& refs);

// One net/node entry as its digits were written; either part may be empty.
struct PathEntry {
  std::string net;
  std::string node;
};

// The entries of the PATH lines from the reference up to the NUL that ends
// the buffer's content (or the buffer's end): the byte right after "PATH:" is
// skipped; digits are collected, "/" makes them the net of this and the
// following entries; a space ends an entry, also without node digits; a CR
// ends one that has digits unless the byte two further on is a CR too; "P"
// starts a following PATH line ("PATH: " is skipped); other bytes are
// ignored; digits left at the end form the last entry.
std::vector<PathEntry> read_path_entries(util::Bytes text, std::size_t reference);

// True when an entry names that net and node (numbers compared, leading
// zeros aside; an empty part names nothing).
bool path_holds(const std::vector<PathEntry>& entries, std::uint16_t net, std::uint16_t node);

// 1 when the main address's net/node is not in the message's PATH (or there
// is no PATH), 0 when it is. The entries read are left in *entries when given.
int check_path(const config::FtnAddress& main, util::Bytes text, const SeenByPathRefs& refs,
               std::vector<PathEntry>* entries = nullptr);

}  // namespace marlvex::import
