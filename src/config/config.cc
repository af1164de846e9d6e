/*
 * Turns an address into text and answers the lookups in the node, AKA and area-number lists, each
 * a linear search in which the first match wins.
 */
#include "config/config.h"

#include <algorithm>

#include "util/format.h"

namespace marlvex::config {

std::string address_text(const FtnAddress& a) {
  // The numbers are 16-bit words printed with %d, as a 16-bit int would print them.
  auto word = [](std::uint16_t v) { return static_cast<int>(static_cast<std::int16_t>(v)); };
  if (a.point != 0)
    return util::format("%d:%d/%d.%d", word(a.zone), word(a.net), word(a.node), word(a.point));
  return util::format("%d:%d/%d", word(a.zone), word(a.net), word(a.node));
}

bool NodeEntry::carries(std::uint16_t area_number) const {
  return std::find(area_list.begin(), area_list.end(), area_number) != area_list.end();
}

// All four numbers must match, so 2:5/1 does not find a node configured as 2:5/1.1.
int Config::node_index(const FtnAddress& address) const {
  for (int i = 0; i < node_count(); ++i)
    if (nodes[i].address == address) return i;
  return -1;
}

// The pointer leads into akas and is invalid once that table grows.
const AkaEntry* Config::aka_by_number(std::uint8_t number) const {
  for (const AkaEntry& aka : akas)
    if (aka.number == number) return &aka;
  return nullptr;
}

}  // namespace marlvex::config
