#include "msgbase/base_writer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "msgbase/base_format.h"
#include "msgbase/idx_format.h"
#include "msgbase/mbf.h"

namespace marlvex::msgbase {

namespace {

void write_spaces(host::File& f, std::size_t n) {
  static constexpr auto kSpaces = [] {
    std::array<std::uint8_t, kBlockSize> a{};
    a.fill(' ');
    return a;
  }();
  for (std::size_t left = n; left > 0;) {
    const std::size_t k = std::min(left, kSpaces.size());
    f.write(std::span<const std::uint8_t>(kSpaces.data(), k));
    left -= k;
  }
}

// Where the next message goes: the MSGS file's end, padded with spaces to
// a whole block (a file cut short is never written into), the lengths the
// numbers count noted before the first message since they were written.
// Returns that length; *block gets the new message's header block.
std::int64_t start_message(MsgBase& base, std::int32_t* block) {
  std::int64_t length = base.msgs_end;
  if (length < 0) {
    length = base.msgs.size();
    base.msgs.seek(0, SEEK_END);
  }
  if (base.counted_msgs < 0) {
    base.counted_msgs = length;
    base.counted_ndx = base.index ? base.index.size() : -1;
    base.counted_idx = base.idx ? base.idx.size() : -1;
  }
  const std::int64_t whole = std::max<std::int64_t>(
      (length + static_cast<std::int64_t>(kBlockSize) - 1) / kBlockSize * kBlockSize, kBlockSize);
  if (whole > length) {
    write_spaces(base.msgs, static_cast<std::size_t>(whole - length));
    length = whole;
  }
  *block = static_cast<std::int32_t>(length / static_cast<std::int64_t>(kBlockSize) + 1);
  return length;
}

}  // namespace

std::size_t write_message(MsgBase& base, MsgHeader header, std::span<const std::uint8_t> text) {
  std::int32_t block = 0;
  const std::int64_t length = start_message(base, &block);
  if (base.index) base.index.write(encode_index_entry(MsgIndexEntry{block}));
  base.last_block = block;
  base.on_disk = false;

  ++base.high;
  ++base.active;
  const std::size_t n = std::min(text.size(), kMaxStoredText);
  header.number = base.high;
  header.block_count = static_cast<std::uint8_t>(block_count_for(n));
  // The .IDX record goes to the place of its number, wherever the file ends:
  // the record of message n is always at (n - low) * 64. The open put the
  // file there for high + 1 and each record moves it on by one.
  if (base.idx) base.idx.write(encode_idx_record(idx_record_for(header, block)));
  base.msgs.write(encode_msg_header(header));
  base.msgs.write(text.first(n));
  write_spaces(base.msgs, (header.block_count - 1u) * kBlockSize - n);
  base.msgs_end = length + static_cast<std::int64_t>(header.block_count) * kBlockSize;
  return n;
}

void write_message_copy(MsgBase& base, std::span<const std::uint8_t> message) {
  std::int32_t block = 0;
  const std::int64_t length = start_message(base, &block);
  ++base.high;
  ++base.active;
  std::array<std::uint8_t, kMsgHeaderSize> header{};
  std::copy_n(message.begin(), kMsgHeaderSize, header.begin());
  const auto number = long_to_mbf(base.high);
  std::copy(number.begin(), number.end(), header.begin() + kMsgNumber.offset);
  if (base.index) base.index.write(encode_index_entry(MsgIndexEntry{block}));
  if (base.idx)
    base.idx.write(encode_idx_record(idx_record_for(decode_msg_header(header), block)));
  base.last_block = block;
  base.on_disk = false;
  base.msgs.write(header);
  base.msgs.write(message.subspan(kMsgHeaderSize));
  base.msgs_end = length + static_cast<std::int64_t>(message.size());
}

std::optional<BaseWriteError> base_write_error(const MsgBase& base) {
  if (base.msgs.error() != 0) return BaseWriteError{base.msgs_path, base.msgs.error()};
  if (base.index.error() != 0) return BaseWriteError{ndx_path(base.msgs_path), base.index.error()};
  if (base.idx.error() != 0) return BaseWriteError{idx_path(base.msgs_path), base.idx.error()};
  return std::nullopt;
}

bool put_messages_on_disk(MsgBase& base, bool durable) {
  // The MSGS file first: an index entry is no use without its message.
  for (host::File* f : {&base.msgs, &base.index, &base.idx})
    if (*f && !f->flush()) return false;
  if (durable && !base.on_disk) {
    for (host::File* f : {&base.msgs, &base.index, &base.idx})
      if (*f && !f->sync()) return false;
    base.on_disk = true;
  }
  return base_write_error(base) == std::nullopt;
}

bool write_base_numbers(MsgBase& base, bool durable) {
  if (!put_messages_on_disk(base, durable)) return false;
  // High, low (as it was read) and active in one write, so that a run killed
  // meanwhile never leaves a new high beside the old active count.
  const auto header = encode_msg_base_header({base.high, base.low, base.active});
  base.msgs_end = -1;  // the file leaves its end
  const bool written =
      base.msgs.seek(kBaseHigh.offset) &&
      base.msgs.write(std::span<const std::uint8_t>(header.data(), kBaseNumbersSize)) &&
      (durable ? base.msgs.sync() : base.msgs.flush());
  base.on_disk = durable && written;
  if (written) {
    base.counted_msgs = base.counted_ndx = base.counted_idx = -1;
    std::copy_n(header.begin(), kBaseNumbersSize, base.numbers_on_disk.begin());
  }
  return written;
}

std::array<std::uint8_t, kBaseNumbersSize> new_base_numbers(const MsgBase& base) {
  const auto header = encode_msg_base_header({base.high, base.low, base.active});
  std::array<std::uint8_t, kBaseNumbersSize> numbers{};
  std::copy_n(header.begin(), kBaseNumbersSize, numbers.begin());
  return numbers;
}

void cut_uncounted_messages(MsgBase& base) {
  if (base.counted_msgs < 0) return;
  // Whatever is still buffered goes first (truncate flushes), so that
  // nothing lands past the cut later.
  const std::pair<host::File*, std::int64_t> files[] = {{&base.msgs, base.counted_msgs},
                                                        {&base.index, base.counted_ndx},
                                                        {&base.idx, base.counted_idx}};
  for (const auto& [f, length] : files)
    if (*f && length >= 0) f->truncate(length);
  // A parked base (append.h) has its indexes closed.
  const std::pair<std::string, std::int64_t> closed[] = {
      {base.index ? "" : ndx_path(base.msgs_path), base.counted_ndx},
      {base.idx ? "" : idx_path(base.msgs_path), base.counted_idx}};
  for (const auto& [path, length] : closed) {
    if (path.empty() || length < 0) continue;
    host::File f = host::File::open(path, "r+b");
    if (f) f.truncate(length);
  }
  base.counted_msgs = base.counted_ndx = base.counted_idx = -1;
  base.msgs_end = -1;
}

}  // namespace marlvex::msgbase
