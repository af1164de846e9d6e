// A consistency check of a whole base held in memory, for the pcbmsg tool and
// for tests that want to know that a base they wrote is sound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace marlvex::msgbase {

// The faults found, each as one sentence; empty for a sound base. Checked:
// the MSGS length (its header numbers present, a whole number of blocks), the
// index length (whole entries), the header numbers (high not below low - 1,
// active equal to the active messages of the index), the chain of messages
// from block 2 to the end of the file (no block count of 0, no message
// running past the end, no number above high), and every index entry (inside
// the file, at the start of a message, at the header of its own number, no
// two entries at one message, none missing up to high, none beyond high).
std::vector<std::string> check_msg_base(std::span<const std::uint8_t> msgs,
                                        std::span<const std::uint8_t> index);

}  // namespace marlvex::msgbase
