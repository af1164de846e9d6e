#include "msgbase/base_reader.h"

#include <array>
#include <cstdint>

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

bool read_msg_header(MsgBase& base, std::int32_t block, MsgHeader& header) {
  if (block <= 1) return false;
  const std::int64_t offset = block_offset(block);
  // Past the end of the file the read comes up short: nothing is read outside it.
  if (!base.msgs.seek(offset)) return false;
  std::array<std::uint8_t, kMsgHeaderSize> b{};
  if (!base.msgs.read_exact(b)) return false;
  header = decode_msg_header(b);
  return true;
}

bool read_msg_text(MsgBase& base, std::int32_t block, const MsgHeader& header,
                   std::vector<std::uint8_t>& text) {
  text.clear();
  if (header.block_count == 0 || block <= 1) return false;
  const std::int64_t offset = block_offset(block) + static_cast<std::int64_t>(kMsgHeaderSize);
  const auto length = static_cast<std::int64_t>(text_length(header));
  if (!base.msgs.seek(offset)) return false;
  text.resize(static_cast<std::size_t>(length));
  if (!base.msgs.read_exact(text)) {
    text.clear();
    return false;
  }
  return true;
}

ReadResult read_message(MsgBase& base, std::int32_t block, MsgHeader& header,
                        std::vector<std::uint8_t>& text) {
  text.clear();
  if (block <= 1) return ReadResult::kSkipped;
  if (!read_msg_header(base, block, header)) return ReadResult::kEnd;
  if (header.block_count == 0) return ReadResult::kSkipped;
  if (!read_msg_text(base, block, header, text)) return ReadResult::kTruncated;
  return ReadResult::kMessage;
}

}  // namespace marlvex::msgbase
