// pcbmsg kill: marks one message killed as the BBS does, under the base lock:
// its header's active flag, its .NDX entry (the block number negated) and its
// .IDX record (the offset negated), then one active message fewer in the base
// header. The header is written first: every reader skips a message whose
// header is not active, so a kill cut short after it still counts, and
// pcbmsg check names what was left behind.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/clock.h"
#include "host/file.h"
#include "msgbase/base_format.h"
#include "msgbase/idx_format.h"
#include "msgbase/mbf.h"
#include "msgbase/msg_base.h"
#include "tool.h"
#include "util/format.h"

namespace marlvex::pcbmsg {

namespace {

constexpr std::uint8_t kKilled = 0xE2;

bool read_at(host::File& f, std::int64_t at, std::span<std::uint8_t> buf) {
  return f.seek(at) && f.read_exact(buf);
}

bool write_at(host::File& f, std::int64_t at, std::span<const std::uint8_t> data) {
  return f.seek(at) && f.write(data) && f.flush();
}

// The kill itself, with the MSGS file open and locked. Returns kDone or the
// failure already reported.
int kill_locked(const std::string& path, host::File& msgs, std::int32_t number) {
  std::array<std::uint8_t, msgbase::kBaseNumbersSize> numbers_bytes{};
  if (!read_at(msgs, 0, numbers_bytes)) return fail(path + " is too short for a message base");
  const msgbase::MsgBaseHeader numbers = msgbase::decode_msg_base_header(numbers_bytes);
  if (number < numbers.low || number > numbers.high)
    return fail(util::format("%s has no message %d", path.c_str(), number));

  const std::string ndx_name = msgbase::ndx_path(path);
  const std::string idx_name = msgbase::idx_path(path);
  host::File ndx, idx;
  if (host::file_exists(ndx_name) && !(ndx = host::File::open(ndx_name, "r+b")))
    return fail("cannot open " + ndx_name + ": " + std::strerror(errno));
  if (host::file_exists(idx_name) && !(idx = host::File::open(idx_name, "r+b")))
    return fail("cannot open " + idx_name + ": " + std::strerror(errno));
  if (!ndx && !idx) return fail("cannot open " + ndx_name + ": " + std::strerror(ENOENT));

  // The message's header block, from the .NDX, else from the .IDX.
  const std::int64_t ndx_at = msgbase::index_offset(number, numbers.low);
  const std::int64_t idx_at = msgbase::idx_offset(number, numbers.low);
  std::array<std::uint8_t, msgbase::kIndexEntrySize> entry{};
  std::array<std::uint8_t, msgbase::kIdxRecordSize> record_bytes{};
  msgbase::IdxRecord record;
  const bool in_ndx = ndx && read_at(ndx, ndx_at, entry);
  const bool in_idx = idx && read_at(idx, idx_at, record_bytes);
  if (in_idx) record = msgbase::decode_idx_record(record_bytes);
  std::int32_t block = 0;
  if (in_ndx)
    block = msgbase::decode_index_entry(entry).header_block;
  else if (in_idx)
    block = msgbase::idx_header_block(record);
  if (block <= 1) return fail(util::format("%s has no message %d", path.c_str(), number));

  std::array<std::uint8_t, msgbase::kMsgHeaderSize> header_bytes{};
  if (!read_at(msgs, msgbase::block_offset(block), header_bytes))
    return fail(util::format("the index entry of message %d points outside %s; see pcbmsg check",
                             number, path.c_str()));
  const msgbase::MsgHeader header = msgbase::decode_msg_header(header_bytes);
  if (header.number != number)
    return fail(util::format("the index entry of message %d points at message %d; see pcbmsg check",
                             number, header.number));
  if (header.active_flag != msgbase::kActive)
    return fail(util::format("message %d of %s is killed already", number, path.c_str()));

  const std::uint8_t killed[] = {kKilled};
  if (!write_at(msgs, msgbase::block_offset(block) + msgbase::kMsgActiveFlag.offset, killed))
    return fail("cannot write to " + path + ": " + std::strerror(msgs.error()));
  if (in_ndx && !write_at(ndx, ndx_at, msgbase::long_to_mbf(-block)))
    return fail("cannot write to " + ndx_name + ": " + std::strerror(ndx.error()));
  if (in_idx && record.offset > 0) {
    record.offset = -record.offset;
    if (!write_at(idx, idx_at, msgbase::encode_idx_record(record)))
      return fail("cannot write to " + idx_name + ": " + std::strerror(idx.error()));
  }
  if (numbers.active > 0 &&
      !write_at(msgs, msgbase::kBaseActive.offset, msgbase::long_to_mbf(numbers.active - 1)))
    return fail("cannot write to " + path + ": " + std::strerror(msgs.error()));
  if (!ndx.close() || !idx.close()) return fail("cannot write to the index of " + path);
  return kDone;
}

}  // namespace

int run_kill(const Args& args) {
  if (args.words.size() != 2) return usage_error("kill", "wants PATH and a message number N");
  const std::string& path = args.words[0];
  char* end = nullptr;
  const long number = std::strtol(args.words[1].c_str(), &end, 10);
  if (args.words[1].empty() || *end != '\0' || number < 1 || number > msgbase::kMaxBaseNumber)
    return usage_error("kill", "N must be a message number, not \"" + args.words[1] + "\"");

  host::File msgs = host::File::open(path, "r+b");
  if (!msgs) return fail("cannot open " + path + ": " + std::strerror(errno));
  if (!lock_base(path, msgs))
    return fail(path + " stays locked by another program; nothing killed");
  const int result = kill_locked(path, msgs, static_cast<std::int32_t>(number));
  msgbase::unlock_base(msgs);
  if (!msgs.close() && result == kDone) return fail("cannot write to " + path);
  if (result == kDone) std::printf("Killed message %ld of %s\n", number, path.c_str());
  return result;
}

}  // namespace marlvex::pcbmsg
