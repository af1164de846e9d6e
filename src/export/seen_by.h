// The SEEN-BY text of an area's exported messages: the net/node entries of
// the receiving nodes and of the system's own addresses, sorted, with the
// node numbers of a net written after its first entry, and lines broken at
// 62 characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlvex::export_ {

struct SeenByEntry {
  std::int16_t net = 0;
  std::int16_t node = 0;
};

// The text that follows "SEEN-BY: " in every exported message of the area.
// Entries are sorted by net, then node (equal entries all stay). After an
// entry that makes the current line longer than 62 characters, and only when
// another entry follows, the text gets CR LF and "SEEN-BY:" and the next
// entry is written with its net. Empty for an empty list.
std::string build_seen_by_text(std::vector<SeenByEntry> entries);

}  // namespace marlvex::export_
