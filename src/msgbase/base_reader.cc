#include "msgbase/base_reader.h"

#include <array>
#include <cstdint>
#include <span>

#include "msgbase/idx_format.h"

namespace marlvex::msgbase {

std::optional<std::int32_t> read_index_entry(MsgBase& base) {
  if (base.index) {
    std::array<std::uint8_t, kIndexEntrySize> b{};
    if (!base.index.read_exact(b)) return std::nullopt;
    return decode_index_entry(b).header_block;
  }
  std::array<std::uint8_t, kIdxRecordSize> r{};
  if (!base.idx || !base.idx.read_exact(r)) return std::nullopt;
  return idx_header_block(decode_idx_record(r));
}

namespace {

// Puts the MSGS stream of a base open for reading only at the offset.
// Messages mostly follow one another in the file, so the stream is often
// there already: its own position is asked for first, which costs no system
// call, where a seek always makes one. (A stream that is also written must
// seek between a write and a read.)
bool position_at(MsgBase& base, std::int64_t offset) {
  return base.msgs.tell() == offset || base.msgs.seek(offset);
}

// Reads from where the stream stands. A read that comes up short leaves the
// stream's end-of-file mark, which would fail every later read, even one that
// position_at finds in place after the file has grown: a seek clears it.
bool read_here(MsgBase& base, std::span<std::uint8_t> buf) {
  if (base.msgs.read_exact(buf)) return true;
  base.msgs.seek(base.msgs.tell());
  return false;
}

// The text of the header's message from where the stream stands.
bool read_text_here(MsgBase& base, const MsgHeader& header, std::vector<std::uint8_t>& text) {
  text.resize(text_length(header));
  if (!read_here(base, text)) {
    text.clear();
    return false;
  }
  return true;
}

// The header at the block, the stream put there by a seek or, for a base
// open for reading only, by position_at.
bool read_header_at(MsgBase& base, std::int32_t block, MsgHeader& header, bool read_only) {
  if (block <= 1) return false;
  const std::int64_t offset = block_offset(block);
  // Past the end of the file the read comes up short: nothing is read outside it.
  if (!(read_only ? position_at(base, offset) : base.msgs.seek(offset))) return false;
  std::array<std::uint8_t, kMsgHeaderSize> b{};
  if (!read_here(base, b)) return false;
  header = decode_msg_header(b);
  return true;
}

}  // namespace

bool read_msg_header(MsgBase& base, std::int32_t block, MsgHeader& header) {
  return read_header_at(base, block, header, false);
}

bool read_msg_text(MsgBase& base, std::int32_t block, const MsgHeader& header,
                   std::vector<std::uint8_t>& text) {
  text.clear();
  if (header.block_count == 0 || block <= 1) return false;
  const std::int64_t offset = block_offset(block) + static_cast<std::int64_t>(kMsgHeaderSize);
  if (!base.msgs.seek(offset)) return false;
  return read_text_here(base, header, text);
}

ReadResult read_message(MsgBase& base, std::int32_t block, MsgHeader& header,
                        std::vector<std::uint8_t>& text) {
  text.clear();
  if (block <= 1) return ReadResult::kSkipped;
  if (!read_header_at(base, block, header, true)) return ReadResult::kEnd;
  if (header.block_count == 0) return ReadResult::kSkipped;
  // The text follows the header just read.
  if (!read_text_here(base, header, text)) return ReadResult::kTruncated;
  return ReadResult::kMessage;
}

}  // namespace marlvex::msgbase
