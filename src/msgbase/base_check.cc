#include "msgbase/base_check.h"

#include <algorithm>
#include <map>
#include <utility>

#include "msgbase/base_format.h"
#include "util/format.h"

namespace marlvex::msgbase {

namespace {

using util::format;

class BaseChecker {
 public:
  BaseChecker(std::span<const std::uint8_t> msgs, std::span<const std::uint8_t> index)
      : msgs_(msgs), index_(index) {}

  std::vector<std::string> run() {
    if (msgs_.size() < kBaseNumbersSize) {
      fault(format("the MSGS file has %zu bytes, too short for its header numbers", msgs_.size()));
      return faults_;
    }
    numbers_ = decode_msg_base_header(msgs_.first<kBaseNumbersSize>());
    check_lengths();
    check_numbers();
    walk_messages();
    check_index();
    return faults_;
  }

 private:
  void fault(std::string text) { faults_.push_back(std::move(text)); }

  std::int64_t whole_blocks() const { return static_cast<std::int64_t>(msgs_.size() / kBlockSize); }

  bool header_inside(std::int64_t block) const { return block >= 2 && block <= whole_blocks(); }

  MsgHeader header_at(std::int64_t block) const {
    const auto at = static_cast<std::size_t>(block_offset(static_cast<std::int32_t>(block)));
    return decode_msg_header(msgs_.subspan(at).first<kMsgHeaderSize>());
  }

  void check_lengths() {
    if (msgs_.size() < kBlockSize)
      fault(format("the MSGS file has %zu bytes, less than its header block", msgs_.size()));
    else if (msgs_.size() % kBlockSize != 0)
      fault(format("the MSGS file length %zu is not a multiple of 128", msgs_.size()));
    if (index_.size() % kIndexEntrySize != 0)
      fault(format("the index length %zu is not a multiple of 4", index_.size()));
  }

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
      if (h.block_count == 0) {
        fault(format("the message header at block %lld has a block count of 0",
                     static_cast<long long>(block)));
        return;
      }
      if (block + h.block_count - 1 > whole_blocks()) {
        fault(format("message %d at block %lld runs past the end of the MSGS file (%d blocks)",
                     h.number, static_cast<long long>(block), h.block_count));
        return;
      }
      if (h.number > numbers_.high)
        fault(format("message %d at block %lld is above the high number %d", h.number,
                     static_cast<long long>(block), numbers_.high));
      starts_[block] = h.number;
      block += h.block_count;
    }
    chain_whole_ = true;
  }

  void check_index() {
    const std::int64_t entries = static_cast<std::int64_t>(index_.size() / kIndexEntrySize);
    const std::int64_t needed =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(numbers_.high) - numbers_.low + 1);
    if (entries < needed)
      fault(format("the index has %lld entries, messages %d to %d need %lld",
                   static_cast<long long>(entries), numbers_.low, numbers_.high,
                   static_cast<long long>(needed)));
    std::map<std::int64_t, std::int64_t> seen;  // header block -> message number
    std::int32_t active = 0;
    const std::size_t faults_before = faults_.size();
    for (std::int64_t i = 0; i < entries; ++i) {
      const std::int64_t number = numbers_.low + i;
      const auto entry =
          index_.subspan(static_cast<std::size_t>(i) * kIndexEntrySize).first<kIndexEntrySize>();
      const std::int32_t block = decode_index_entry(entry).header_block;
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

  std::span<const std::uint8_t> msgs_;
  std::span<const std::uint8_t> index_;
  MsgBaseHeader numbers_;
  std::map<std::int64_t, std::int32_t> starts_;  // header block -> message number
  bool chain_whole_ = false;
  std::vector<std::string> faults_;
};

}  // namespace

std::vector<std::string> check_msg_base(std::span<const std::uint8_t> msgs,
                                        std::span<const std::uint8_t> index) {
  return BaseChecker(msgs, index).run();
}

}  // namespace marlvex::msgbase
