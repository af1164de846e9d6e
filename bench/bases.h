// Generated conference bases for the EXPORT benchmark: PCBoard bases as the
// BBS leaves them after its callers wrote messages, MSGS file and .NDX
// index, every message new, public, active and marked for echo, its text
// with 0xE3 line ends and no origin line; and the same messages in *.MSG
// areas for crashmail's SCAN.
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

// The same messages as write_filled_base(..., messages, seed) writes, as a
// message editor leaves them in a *.MSG area of the system 2:280/5: files
// 2.msg up (1.msg is crashmail's high-water mark and never exported), Local
// and not Sent, the text with CR line ends, a MSGID line, a tear line and an
// origin line, no SEEN-BY or PATH. Returns the bytes written, 0 on failure.
std::uint64_t write_msg_area(const std::string& folder, int messages, std::uint64_t seed);

// The *.msg files of the folder whose attribute has Sent.
int sent_messages(const std::string& folder);

}  // namespace marlvex::bench
