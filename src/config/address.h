// Parsing a FidoNet address from a configuration value (ORIGIN, AKA, NODE):
// "ZZZ:RRR/NNN.PPP", "ZZZ:RRR/NNN" or "RRR/NNN", each number at most 5
// digits and at most 65535, a missing zone 2 and a missing point 0.
#pragma once

#include <cstddef>
#include <string_view>

#include "config/config.h"

namespace marlvex::config {

enum class AddressStatus {
  kOk,
  kNoData,     // nothing but blanks and tabs: "NODE without data"
  kIncorrect,  // malformed: "incorrect NODE parameter" with the NODE help
  kTooLarge,   // a number above 65535, which no address field holds
};

struct AddressParse {
  AddressStatus status = AddressStatus::kOk;
  FtnAddress address;  // zone 2, net, node and point 0 where not given
  // With an area list allowed: the position in the text of the blank after
  // the address, where the area list starts; npos when the text ends there.
  std::size_t list_start = std::string_view::npos;
};

// Leading blanks and tabs are skipped. With `list_may_follow` (NODE lines) a
// blank after the node or point number ends the address and starts the area
// list. Without it, a point number may be followed by a blank and anything
// (ignored), while a node number may be followed only by "." or the end.
// A field holds digits only ("28x" is malformed, not 28); an empty one is 0.
AddressParse parse_address(std::string_view text, bool list_may_follow);

}  // namespace marlvex::config
