// Writing into a base opened for appending: one message at the end of the
// MSGS file with its entry in each index the base has, and the header
// numbers at close. Messages
// are only ever added; nothing already in the base is rewritten.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "msgbase/base_format.h"
#include "msgbase/msg_base.h"

namespace marlvex::msgbase {

// Appends one message. Its header block is (MSGS length / 128) + 1, written
// as the index entry at the index's current position (open_msg_base put it at
// the first free entry, so entries follow each other without gaps). high and
// active grow by one; the header gets the new high as its number and the
// block count of the text; then come the header, the text and spaces up to
// the end of the last block. A base with an .IDX (base.idx open) gets the
// message's 64-byte record at the place of its number, (high - low) * 64:
// header offset, number, names, status and julian date as in the header.
//
// A text longer than kMaxStoredText is cut to it, so the one-byte block count
// stays valid; the stored length is returned for the caller to report a cut.
// A MSGS file whose length is not a multiple of 128 (damaged, or a message
// written half) is first padded with spaces to the next block, so that the
// new header starts where its index entry says and nothing is overwritten.
std::size_t write_message(MsgBase& base, MsgHeader header, std::span<const std::uint8_t> text);

// Appends a message as it stands in a base (its header block and the blocks
// that follow, as many as its block count says) under the next number, as
// write_message appends one: every byte kept but the number, the index
// entries of each index the base has at the number's places.
void write_message_copy(MsgBase& base, std::span<const std::uint8_t> message);

// Writes may only fill a stream's buffer, so a message counts as written
// only once its files have been flushed without a failure; whatever follows
// a failed write is never written (host::File), so a base's files hold a
// clean part of what was appended, its last message perhaps cut short.

// A file of the base that could not be written: its path as configured and
// the system's error code.
struct BaseWriteError {
  std::string path;
  int error = 0;
};
// The first file of the base (the MSGS file, the .NDX, the .IDX) that a
// write, flush, sync or close failed on; nullopt while none has.
std::optional<BaseWriteError> base_write_error(const MsgBase& base);

// Puts the messages appended since the numbers were last written into the
// files: the MSGS file and each index flushed and, when durable is set,
// synced (once per change: a base synced since its last write is not synced
// again). false when a file of the base could not be written
// (base_write_error names it); the numbers must not be written then.
bool put_messages_on_disk(MsgBase& base, bool durable);

// Writes high (offset 0) and active (offset 8) back into the base header; the
// low number between them keeps the value it had when the base was opened.
// The three go in one write, after everything appended: the messages are
// put on disk first (put_messages_on_disk, synced too when durable is set),
// so the numbers never count a message or an index entry that is not wholly
// in its file, and none are written when that fails. Then the numbers are
// flushed (and synced when durable is set). false when a file of the base
// could not be written (base_write_error names it).
bool write_base_numbers(MsgBase& base, bool durable = false);

// Whether messages were appended to the base since its numbers were last
// read or written: numbers that count them are still to be written.
inline bool has_uncounted_messages(const MsgBase& base) { return base.counted_msgs >= 0; }

// The first 12 bytes that write_base_numbers writes now (high, low as read,
// active), for a record that writes them later.
std::array<std::uint8_t, kBaseNumbersSize> new_base_numbers(const MsgBase& base);

// For a run that ends without writing the numbers (a fatal error): the
// messages appended since they were last read or written are cut off
// again, each file back at the length the numbers count, so that the base
// is left as sound as it was. The base is still open and, with NETWORK on,
// locked; its in-memory numbers no longer match its files.
void cut_uncounted_messages(MsgBase& base);

}  // namespace marlvex::msgbase
