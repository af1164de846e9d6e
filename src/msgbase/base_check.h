// A consistency check of a whole base held in memory, for the pcbmsg tool and
// for tests that want to know that a base they wrote is sound.
#pragma once

#include <cstdint>
#include <optional>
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

// The files of a base, each index only when the base has it.
struct BaseFiles {
  std::span<const std::uint8_t> msgs;
  std::optional<std::span<const std::uint8_t>> ndx;
  std::optional<std::span<const std::uint8_t>> idx;
};

// The same check of a base with either index or both. The .NDX is checked
// as above. The .IDX: its length (whole records, exactly one per number from
// low to high), and every record against the header it points at (the offset
// inside the file and at the start of a message of its own number, the
// record's number, to and from names, status and julian date as the header
// has them, killed in the record only when the header is not active), and
// against the .NDX entry of its number when the base has both. Without .NDX
// the active count is checked against the .IDX.
std::vector<std::string> check_msg_base(const BaseFiles& files);

}  // namespace marlvex::msgbase
