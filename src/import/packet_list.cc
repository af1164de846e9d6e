#include "import/packet_list.h"

#include "host/dir.h"

namespace marlvex::import {

int find_packets(std::string_view directory, PacketList& list) {
  list.names.clear();
  // A link is never followed: what it points to is no packet of WORK's.
  for (const host::DirEntry& entry : host::find_files(directory, "*.PKT"))
    if (!entry.symlink) list.names.push_back(entry.name);
  return list.count();
}

}  // namespace marlvex::import
