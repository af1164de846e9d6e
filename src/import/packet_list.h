// The packets waiting in the WORK directory: every *.PKT file, in directory
// order (by name). Symbolic links are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marlvex::import {

struct PacketList {
  std::vector<std::string> names;  // file names as in the directory
  int count() const { return static_cast<int>(names.size()); }
};

// Fills the list with the "*.PKT" files of the directory, symbolic links
// left out, and returns their number; 0 leaves the list empty.
int find_packets(std::string_view directory, PacketList& list);

}  // namespace marlvex::import
