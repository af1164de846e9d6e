/*
 * Checks a message base held in memory and collects the contradictions it finds as sentences,
 * changing nothing. The header numbers of the MSGS bytes are decoded first, because they set which
 * message numbers the indexes must cover. A walk over the messages then records the blocks where
 * they start, and the .NDX and .IDX, when present, are held against those starts and against the
 * headers they point at, the .IDX also against the .NDX. The steps share the numbers, the recorded
 * starts and the fault list, so their order in run matters.
 */
#include "msgbase/base_check.h"

#include <algorithm>
#include <map>
#include <utility>

#include "msgbase/base_format.h"
#include "msgbase/idx_format.h"
#include "util/format.h"

namespace marlvex::msgbase {

namespace {

using util::format;
using Bytes = std::span<const std::uint8_t>;

// std::int64_t is long on some platforms and long long on others, while %lld takes exactly long
// long.
long long ll(std::int64_t v) { return static_cast<long long>(v); }

// A name field for a fault text: without its trailing spaces, control bytes
// (a NUL among them) shown as "?".
std::string shown(std::string_view field) {
  // Only spaces are trimmed, so a NUL behind the name stops the loop and stays visible: "BOB", a
  // NUL and two spaces give "BOB?".
  std::size_t n = field.size();
  while (n > 0 && field[n - 1] == ' ') --n;
  std::string s(field.substr(0, n));
  // The cast matters where char is signed: a byte such as 0xE9 would be negative there, compare
  // below 0x20 and turn into "?".
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

// The spans are views, so the file bytes must outlive the checker. The faults pile up in a member:
// a second run on the same object would add to the first list.
class BaseChecker {
 public:
  // A missing index becomes an empty span, so only the flags tell it from an index file of zero
  // length: the missing one is skipped, the empty one is at fault as soon as low to high covers a
  // message.
  explicit BaseChecker(const BaseFiles& files)
      : msgs_(files.msgs),
        index_(files.ndx.value_or(Bytes{})),
        has_ndx_(files.ndx.has_value()),
        idx_(files.idx.value_or(Bytes{})),
        has_idx_(files.idx.has_value()) {}

  std::vector<std::string> run() {
    // Without 12 bytes first<kBaseNumbersSize> would reach past the span, and no later step has
    // numbers to work with, so this fault stands alone. A file of 12 to 127 bytes goes on, since
    // its numbers can be read.
    if (msgs_.size() < kBaseNumbersSize) {
      fault(format("the MSGS file has %zu bytes, too short for its header numbers", msgs_.size()));
      return faults_;
    }
    numbers_ = decode_msg_base_header(msgs_.first<kBaseNumbersSize>());
    check_lengths();
    check_numbers();
    walk_messages();
    if (has_ndx_) check_index();
    if (has_idx_) check_idx();
    return faults_;
  }

 private:
  void fault(std::string text) { faults_.push_back(std::move(text)); }

  // Rounds down: 300 bytes give 2 blocks, and the 44 bytes behind them are reported by
  // check_lengths but not walked.
  std::int64_t whole_blocks() const { return static_cast<std::int64_t>(msgs_.size() / kBlockSize); }

  bool header_inside(std::int64_t block) const { return block >= 2 && block <= whole_blocks(); }

  // The block must lie within 2 to whole_blocks(), or subspan would leave the file: block 3 starts
  // at byte 256 and needs a file of at least 384 bytes.
  MsgHeader header_at(std::int64_t block) const {
    const auto at = static_cast<std::size_t>(block_offset(static_cast<std::int32_t>(block)));
    return decode_msg_header(msgs_.subspan(at).first<kMsgHeaderSize>());
  }

  // A wrong length does not end the check; the later steps go on with the whole blocks, entries
  // and records and ignore a partial one at the end.
  void check_lengths() {
    if (msgs_.size() < kBlockSize)
      fault(format("the MSGS file has %zu bytes, less than its header block", msgs_.size()));
    else if (msgs_.size() % kBlockSize != 0)
      fault(format("the MSGS file length %zu is not a multiple of 128", msgs_.size()));
    if (has_ndx_ && index_.size() % kIndexEntrySize != 0)
      fault(format("the index length %zu is not a multiple of 4", index_.size()));
    if (has_idx_ && idx_.size() % kIdxRecordSize != 0)
      fault(format("the .IDX length %zu is not a multiple of 64", idx_.size()));
  }

  // High equal to low - 1 is the empty base and passes, as with low 1 and high 0. The 64-bit
  // arithmetic keeps low - 1 from overflowing.
  void check_numbers() {
    if (static_cast<std::int64_t>(numbers_.high) < static_cast<std::int64_t>(numbers_.low) - 1)
      fault(format("the high message number %d is below the low number %d", numbers_.high,
                   numbers_.low));
  }

  // The messages follow each other from block 2 to the end of the file.
  void walk_messages() {
    std::int64_t block = 2;
    while (block <= whole_blocks()) {
      const MsgHeader h = header_at(block);
      // A count of 0 would leave block where it is, and the loop would never end.
      if (h.block_count == 0) {
        fault(format("the message header at block %lld has a block count of 0",
                     static_cast<long long>(block)));
        return;
      }
      // The count includes the header, so the last block is block + count - 1: in a file of 3
      // blocks a message at block 2 may have 2 blocks (ending at 3) but not 3 (ending at 4).
      if (block + h.block_count - 1 > whole_blocks()) {
        fault(format("message %d at block %lld runs past the end of the MSGS file (%d blocks)",
                     h.number, static_cast<long long>(block), h.block_count));
        return;
      }
      // A number that is too high does not stop the walk, because the block count still leads to
      // the next message. A number below low is not reported here.
      if (h.number > numbers_.high)
        fault(format("message %d at block %lld is above the high number %d", h.number,
                     static_cast<long long>(block), numbers_.high));
      starts_[block] = h.number;
      block += h.block_count;
    }
    // Reached only when every block count led on to the next message or to the end. After an early
    // return the flag stays false and the index checks skip their test against starts_, which then
    // lacks the messages behind the break.
    chain_whole_ = true;
  }

  // Each entry goes through the tests in order and leaves at the first that fails, so one damaged
  // entry gives one fault and is not counted as active.
  void check_index() {
    const std::int64_t entries = static_cast<std::int64_t>(index_.size() / kIndexEntrySize);
    // Low 5 and high 7 need 3 entries; low 6 and high 5, the empty base, need 0.
    const std::int64_t needed =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(numbers_.high) - numbers_.low + 1);
    if (entries < needed)
      fault(format("the index has %lld entries, messages %d to %d need %lld",
                   static_cast<long long>(entries), numbers_.low, numbers_.high,
                   static_cast<long long>(needed)));
    std::map<std::int64_t, std::int64_t> seen;  // header block -> message number
    std::int32_t active = 0;
    // Taken after the length fault above, so an index that is merely too short still has its
    // active count compared.
    const std::size_t faults_before = faults_.size();
    for (std::int64_t i = 0; i < entries; ++i) {
      const std::int64_t number = numbers_.low + i;
      const auto entry =
          index_.subspan(static_cast<std::size_t>(i) * kIndexEntrySize).first<kIndexEntrySize>();
      const std::int32_t block = decode_index_entry(entry).header_block;
      // Comes before the test against high, so empty entries behind the last message are accepted.
      if (block <= 1) continue;
      if (i >= needed) {
        fault(format("the index entry for message %lld (block %d) lies beyond the high number %d",
                     static_cast<long long>(number), block, numbers_.high));
        continue;
      }
      if (!header_inside(block)) {
        fault(
            format("the index entry for message %lld points at block %d, past the end of the "
                   "MSGS file",
                   static_cast<long long>(number), block));
        continue;
      }
      if (chain_whole_ && starts_.count(block) == 0) {
        fault(
            format("the index entry for message %lld points at block %d, which is not the start "
                   "of a message",
                   static_cast<long long>(number), block));
        continue;
      }
      // emplace keeps the first message seen at a block, so a third entry for that block is
      // reported against the first one too.
      auto [it, fresh] = seen.emplace(block, number);
      if (!fresh) {
        fault(format("the index entries for messages %lld and %lld point at the same block %d",
                     static_cast<long long>(it->second), static_cast<long long>(number), block));
        continue;
      }
      const MsgHeader h = header_at(block);
      if (h.number != number) {
        fault(format("the index entry for message %lld points at the header of message %d",
                     static_cast<long long>(number), h.number));
        continue;
      }
      if (h.active_flag == kActive) ++active;
    }
    // A damaged entry already explains a wrong count; it is not reported twice.
    if (faults_.size() == faults_before && active != numbers_.active)
      fault(format("the active count %d differs from the %d active messages in the index",
                   numbers_.active, active));
  }

  // Number of records (or entries) that messages low to high need.
  std::int64_t record_count_needed() const {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(numbers_.high) - numbers_.low + 1);
  }

  // The header block that the .NDX names for message low + i; 0 for none.
  std::int32_t ndx_block(std::int64_t i) const {
    // An absent or short .NDX gives 0 just as an empty entry does. The block returned may lie past
    // the end of the MSGS file; it is compared, not read.
    if (i < 0 || i >= static_cast<std::int64_t>(index_.size() / kIndexEntrySize)) return 0;
    const auto entry =
        index_.subspan(static_cast<std::size_t>(i) * kIndexEntrySize).first<kIndexEntrySize>();
    const std::int32_t block = decode_index_entry(entry).header_block;
    return block > 1 ? block : 0;
  }

  // Stricter than check_index about length: records past high are a fault even when they name no
  // message, and they are not decoded.
  void check_idx() {
    const auto records = static_cast<std::int64_t>(idx_.size() / kIdxRecordSize);
    const std::int64_t want = record_count_needed();
    if (records < want)
      fault(format("the .IDX has %lld record%s, messages %d to %d need %lld", ll(records),
                   records == 1 ? "" : "s", numbers_.low, numbers_.high, ll(want)));
    else if (records > want)
      fault(format("the .IDX has %lld record%s past the high number %d", ll(records - want),
                   records - want == 1 ? "" : "s", numbers_.high));
    const std::size_t faults_before = faults_.size();
    std::int32_t active = 0;
    for (std::int64_t i = 0; i < std::min(records, want); ++i) {
      const auto bytes =
          idx_.subspan(static_cast<std::size_t>(i) * kIdxRecordSize).first<kIdxRecordSize>();
      check_idx_record(numbers_.low + i, ndx_block(i), decode_idx_record(bytes), active);
    }
    // With a .NDX present check_index has already dealt with the active count, and a second
    // comparison could report the same error twice.
    if (!has_ndx_ && faults_.size() == faults_before && active != numbers_.active)
      fault(format("the active count %d differs from the %d active messages in the .IDX",
                   numbers_.active, active));
  }

  // One record; ndx_block is the .NDX entry of its number (0 for none).
  void check_idx_record(std::int64_t number, std::int32_t ndx_block, const IdxRecord& r,
                        std::int32_t& active) {
    const std::string rec = format("the .IDX record for message %lld", ll(number));
    // Offset 0 means that the record names no message; without a .NDX there is nothing to hold
    // that against.
    if (r.offset == 0) {
      if (has_ndx_ && ndx_block != 0)
        fault(format("%s names no message, the .NDX entry names block %d", rec.c_str(), ndx_block));
      return;
    }
    // The tests down to the header's number return at the first fault, since without the right
    // header there is nothing to compare. After them the faults add up, so one record can give
    // several.
    const std::int32_t block = idx_header_block(r);
    if (block == 0) {
      fault(
          format("%s has the header offset %d, which is not the start of a block past the "
                 "base header",
                 rec.c_str(), r.offset));
      return;
    }
    if (!header_inside(block)) {
      fault(format("%s points at block %d, past the end of the MSGS file", rec.c_str(), block));
      return;
    }
    if (chain_whole_ && starts_.count(block) == 0) {
      fault(
          format("%s points at block %d, which is not the start of a message", rec.c_str(), block));
      return;
    }
    const MsgHeader h = header_at(block);
    if (h.number != number) {
      fault(format("%s points at the header of message %d", rec.c_str(), h.number));
      return;
    }
    // A negative offset marks a killed message.
    const bool killed = r.offset < 0;
    if (r.number != number) fault(format("%s holds the number %d", rec.c_str(), r.number));
    if (r.to != h.to)
      fault(format("%s has the to name \"%s\", its header \"%s\"", rec.c_str(), shown(r.to).c_str(),
                   shown(h.to).c_str()));
    if (r.from != h.from)
      fault(format("%s has the from name \"%s\", its header \"%s\"", rec.c_str(),
                   shown(r.from).c_str(), shown(h.from).c_str()));
    if (r.status != h.status)
      fault(format("%s has the status \"%c\", its header \"%c\"", rec.c_str(), r.status, h.status));
    // The record stores a day number and the header a text date, so the header's date is converted
    // before the two are compared.
    const std::uint16_t day = header_julian_day(h.date);
    if (r.date != day)
      fault(format("%s has the date %u, its header's date \"%s\" is day %u", rec.c_str(), r.date,
                   shown(h.date).c_str(), day));
    if (killed && h.active_flag == kActive)
      fault(format("%s marks the message killed, its header active", rec.c_str()));
    if (!killed && h.active_flag != kActive)
      fault(format("%s marks the message active, its header not", rec.c_str()));
    if (!killed && h.active_flag == kActive) ++active;
    // A killed message may have left the .NDX or still be named there.
    if (has_ndx_ && ndx_block != block && !(killed && ndx_block == 0)) {
      // For a record at block 9 that is not killed, entry 0 gives the first text and entry 12 the
      // second; a killed one gets here only with an entry such as 12.
      if (ndx_block == 0)
        fault(format("%s names block %d, the .NDX entry no message", rec.c_str(), block));
      else
        fault(format("%s names block %d, the .NDX entry block %d", rec.c_str(), block, ndx_block));
    }
  }

  Bytes msgs_;
  Bytes index_;
  bool has_ndx_;
  Bytes idx_;
  bool has_idx_;
  MsgBaseHeader numbers_;
  std::map<std::int64_t, std::int32_t> starts_;  // header block -> message number
  bool chain_whole_ = false;
  std::vector<std::string> faults_;
};

}  // namespace

// The index counts as present even when its span is empty, and the .IDX checks are left out.
std::vector<std::string> check_msg_base(std::span<const std::uint8_t> msgs,
                                        std::span<const std::uint8_t> index) {
  return BaseChecker(BaseFiles{msgs, index, std::nullopt}).run();
}

std::vector<std::string> check_msg_base(const BaseFiles& files) { return BaseChecker(files).run(); }

}  // namespace marlvex::msgbase
