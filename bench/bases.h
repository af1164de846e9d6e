// Generated conference bases for the EXPORT benchmark: PCBoard bases as the
// BBS leaves them after its callers wrote messages, MSGS file and .NDX
// index, every message new, public, active and marked for echo, its text
// with 0xE3 line ends and no origin line.
#pragma once

#include <cstdint>
#include <string>

namespace marlvex::bench {

// An empty base: high 0, low 1, nothing active.
bool create_empty_base(const std::string& msgs_path);

// A base of `messages` local messages of about 1.5 KB of text (numbered 1 up).
// Returns the bytes written, 0 on failure.
std::uint64_t write_filled_base(const std::string& msgs_path, int messages, std::uint64_t seed);

// The number of active messages that a base's header counts.
int active_messages(const std::string& msgs_path);

}  // namespace marlvex::bench
