// Reading messages from a base opened in Read mode: index entries one after
// the other from where open_msg_base positioned the index, and the header and
// text of the message an entry points at. The files are untrusted: nothing is
// read outside them, whatever an entry or a header says.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "msgbase/base_format.h"
#include "msgbase/msg_base.h"

namespace marlvex::msgbase {

// The next entry of the index (the header block it names); nullopt at the
// end of the index or on a read error. A base without .NDX is read through
// its .IDX: the block of each record's header offset (idx_header_block), 0
// for a record without message or with an offset that is no block start.
std::optional<std::int32_t> read_index_entry(MsgBase& base);

// The header at the block. false when the block is 1 or less (no message) or
// when the 128 header bytes do not lie wholly inside the MSGS file.
bool read_msg_header(MsgBase& base, std::int32_t block, MsgHeader& header);

// The text of the message whose header is at the block: text_length(header)
// bytes right after the header. false, with the text left empty, when the
// block count is 0 (no valid length) or when the text runs past the end of
// the file (a truncated last message).
bool read_msg_text(MsgBase& base, std::int32_t block, const MsgHeader& header,
                   std::vector<std::uint8_t>& text);

enum class ReadResult {
  kMessage,    // header and text read
  kSkipped,    // no message here: an entry of 1 or less (header untouched), or a
               // header with block count 0 (header filled, text empty); go on
               // with the next entry
  kTruncated,  // header filled, but its text runs past the end of the file: this
               // is the last message that can be read
  kEnd,        // no header inside the file at that block: stop reading
};

// One message at an index entry's block, header and text, from a base open
// for reading only: the stream is not moved when it stands at the header
// already (the message after the one read before), and the text is read
// right after its header.
ReadResult read_message(MsgBase& base, std::int32_t block, MsgHeader& header,
                        std::vector<std::uint8_t>& text);

}  // namespace marlvex::msgbase
