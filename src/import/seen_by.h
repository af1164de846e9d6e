// SEEN-BY and PATH lines of an echomail text: cutting them off the text,
// reading their net/node entries, ordering entries, building the lines again,
// and reading the PATH to find out whether the message has passed this
// system. The import needs only the cut and the PATH check; the forwarding of
// TOSS (forward.h) builds the merged lines of its copies with the rest.
//
// Entries are kept as the digit texts they were written with and compared as
// numbers, so no SEEN-BY or PATH content, however long or strange, can
// overflow a table, a text or a number; reading and building are linear in
// the size of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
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

// One net/node entry of a SEEN-BY or PATH line as its digits were written;
// either part may be empty. The readers keep at most kMaxEntryDigits digits
// of a part, leading zeros giving way first, and drop the rest: a 16-bit
// number needs five, and a longer run of digits, which names no address, must
// not be multiplied by every entry that shares its net.
constexpr std::size_t kMaxEntryDigits = 15;
struct PathEntry {
  std::string net;
  std::string node;
  // The digits after a "." that follows the node: a point's own entry
  // ("280/1.5", as some point software writes it), which names the point
  // and not its boss. Empty for a net/node entry.
  std::string point = {};
  friend bool operator==(const PathEntry&, const PathEntry&) = default;
};
// "net/node" or "net/node.point", for test failures and traces.
inline std::ostream& operator<<(std::ostream& os, const PathEntry& e) {
  os << e.net << "/" << e.node;
  if (!e.point.empty()) os << "." << e.point;
  return os;
}

// The entries of the SEEN-BY lines from the reference up to the NUL that
// ends the buffer's content (or the buffer's end): the byte right after
// "SEEN-BY:" is skipped; digits are collected, "/" makes them the net of this
// and the following entries, a "." after node digits starts the entry's
// point; a space or CR ends an entry, and ends the whole reading when no
// digits were collected; "S" starts a following SEEN-BY line (it and the 8
// bytes "EEN-BY: " are skipped); other bytes are ignored; digits left at the
// end form the last entry. No entries without a reference.
std::vector<PathEntry> read_seen_by_entries(util::Bytes text, std::size_t reference);

// True when the digits are the decimal number value (leading zeros aside);
// an empty text names no number.
bool digits_name(std::string_view digits, std::uint16_t value);

// Orders two entries by net, then by node, then by point, all read as
// numbers of any length (an empty part counts as 0): negative when a comes
// first, 0 when they are equal as numbers, positive otherwise.
int compare_entries(const PathEntry& a, const PathEntry& b);

// The continuation keywords of the built lines; the first line's keyword
// ("SEEN-BY: ", ^A "PATH: ") is the writer's.
inline constexpr std::string_view kSeenByContinuation = "\r\nSEEN-BY:";
inline constexpr std::string_view kPathContinuation = "\r\n\x01PATH:";
// A line that has grown past this many characters is continued when more
// entries follow.
constexpr std::size_t kEntryLineWidth = 62;

// The text of a SEEN-BY or PATH line from the entries, in their order: the
// first entry in full (net, "/", node); each further one after a space, as
// its node alone when its net text equals the last net written in full, else
// in full; a point's entry has "." and its point after the node. After an
// entry that leaves the current line longer than 62 characters (the first
// line counted from the start of the text, a later one from its keyword,
// after the CR LF), and only when another entry follows, the continuation
// keyword is written and the next entry comes in full. Linear in the size of
// the text.
std::string build_entry_text(const std::vector<PathEntry>& entries, std::string_view continuation);

// build_entry_text of the entries in the order of compare_entries, entries
// equal as numbers in the order they have (none is removed): the merged
// SEEN-BY lines. The parts are read as numbers once and integers are sorted,
// the entries themselves are not moved (a part of more digits than a 64-bit
// number holds is compared as digits instead).
std::string sorted_entry_text(const std::vector<PathEntry>& entries, std::string_view continuation);

// The entries of the PATH lines from the reference up to the NUL that ends
// the buffer's content (or the buffer's end): the byte right after "PATH:" is
// skipped; digits are collected, "/" makes them the net of this and the
// following entries, a "." after node digits starts the entry's point; a
// space ends an entry, also without node digits; a CR ends one that has
// digits unless the byte two further on is a CR too; "P" starts a following
// PATH line ("PATH: " is skipped); other bytes are ignored; digits left at
// the end form the last entry.
std::vector<PathEntry> read_path_entries(util::Bytes text, std::size_t reference);

// True when an entry names that net and node (numbers compared, leading
// zeros aside; an empty part names nothing). A point's entry names no node.
bool path_holds(const std::vector<PathEntry>& entries, std::uint16_t net, std::uint16_t node);

// 1 when the main address's net/node is not in the message's PATH (or there
// is no PATH), 0 when it is. The entries read are left in *entries when given.
int check_path(const config::FtnAddress& main, util::Bytes text, const SeenByPathRefs& refs,
               std::vector<PathEntry>* entries = nullptr);

}  // namespace marlvex::import
