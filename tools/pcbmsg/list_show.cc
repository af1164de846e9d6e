// pcbmsg list, pcbmsg show and pcbmsg check: they read the whole base into
// memory and never trust an offset before checking it against the file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/file.h"
#include "msgbase/base_check.h"
#include "msgbase/base_format.h"
#include "msgbase/idx_format.h"
#include "msgbase/msg_base.h"
#include "tool.h"
#include "util/format.h"

namespace marlvex::pcbmsg {

namespace {

using msgbase::MsgHeader;

// A base read whole: the MSGS file, the header block of each index entry
// (from the .NDX, or from the .IDX of a base without .NDX) and the header numbers.
struct LoadedBase {
  std::vector<std::uint8_t> msgs;
  // Entry i belongs to message number numbers.low + i, so every index record keeps its place here.
  // Kill negates a message's .NDX entry, which is why a block number may be negative.
  std::vector<std::int32_t> blocks;
  msgbase::MsgBaseHeader numbers;

  std::size_t entries() const { return blocks.size(); }
  std::int32_t entry(std::size_t i) const { return blocks[i]; }

  // The header at a block when its 128 bytes lie inside the MSGS file.
  std::optional<MsgHeader> header_at(std::int32_t block) const {
    // A killed or empty entry has no block to read. Stopping here keeps zero and negative numbers
    // out of the offset arithmetic below.
    if (block <= 1) return std::nullopt;
    const std::int64_t at = msgbase::block_offset(block);
    // The sum is compared in signed 64 bits, and the whole header has to fit. In a 256-byte file a
    // header at offset 128 ends at exactly 256 and is accepted; one further on is refused.
    if (at + static_cast<std::int64_t>(msgbase::kMsgHeaderSize) >
        static_cast<std::int64_t>(msgs.size()))
      return std::nullopt;
    // Neither subspan nor first checks its bounds for the caller, so this line relies on the
    // length test above.
    const auto bytes = std::span<const std::uint8_t>(msgs).subspan(static_cast<std::size_t>(at));
    return msgbase::decode_msg_header(bytes.first<msgbase::kMsgHeaderSize>());
  }
};

// Zero and negative entries are kept, not filtered out, because run_show finds a message by its
// position in this vector.
std::vector<std::int32_t> ndx_blocks(std::span<const std::uint8_t> ndx) {
  std::vector<std::int32_t> blocks;
  // The bound asks for a full entry, so a partial one at the end of the index is dropped and an
  // empty index gives an empty vector.
  for (std::size_t at = 0; at + msgbase::kIndexEntrySize <= ndx.size();
       at += msgbase::kIndexEntrySize)
    blocks.push_back(msgbase::decode_index_entry(ndx.subspan(at).first<msgbase::kIndexEntrySize>())
                         .header_block);
  return blocks;
}

// Turns each record into a header block number, so that list and show need not know which index
// the base was read through. Positions are kept as in ndx_blocks.
std::vector<std::int32_t> idx_blocks(std::span<const std::uint8_t> idx) {
  std::vector<std::int32_t> blocks;
  for (std::size_t at = 0; at + msgbase::kIdxRecordSize <= idx.size();
       at += msgbase::kIdxRecordSize)
    blocks.push_back(msgbase::idx_header_block(
        msgbase::decode_idx_record(idx.subspan(at).first<msgbase::kIdxRecordSize>())));
  return blocks;
}

// A base without .NDX but with an .IDX is read through the .IDX.
bool ndx_missing_idx_there(const std::string& path) {
  // When both indexes exist the .NDX wins. When neither does this is false, so load goes on to ask
  // for the .NDX.
  return !host::file_exists(msgbase::ndx_path(path)) && host::file_exists(msgbase::idx_path(path));
}

// On nullopt the callers return kFailed and print nothing more themselves.
std::optional<LoadedBase> load(const std::string& path) {
  LoadedBase b;
  auto msgs = read_base_file(path);
  if (!msgs) return std::nullopt;
  const bool through_idx = ndx_missing_idx_there(path);
  auto index = read_base_file(through_idx ? msgbase::idx_path(path) : msgbase::ndx_path(path));
  if (!index) return std::nullopt;
  b.msgs = std::move(*msgs);
  b.blocks = through_idx ? idx_blocks(*index) : ndx_blocks(*index);
  // This has to come before the decoding below, which takes a fixed number of bytes from the front
  // of the file without a check of its own.
  if (b.msgs.size() < msgbase::kBaseNumbersSize) {
    fail(path + " is too short for a message base");
    return std::nullopt;
  }
  b.numbers = msgbase::decode_msg_base_header(
      std::span<const std::uint8_t>(b.msgs).first<msgbase::kBaseNumbersSize>());
  return b;
}

// The remarks add up: a killed private message without the echo flag gives "private, killed, no
// echo".
std::string status_text(const MsgHeader& h) {
  std::string s = msgbase::is_public(h) ? "public" : "private";
  if (h.active_flag != msgbase::kActive) s += ", killed";
  if (h.echo_flag != msgbase::kEcho) s += ", no echo";
  return s;
}

// The status characters as the BBS documents them. Readers take ' ' and '-'
// for public, every other character for private.
struct StatusName {
  char status;
  const char* name;
};
constexpr StatusName kStatusNames[] = {
    {' ', "public, unread"},
    {'-', "public, read"},
    {'*', "private, unread"},
    {'+', "private, read"},
    {'~', "comment to sysop, unread"},
    {'`', "comment to sysop, read"},
    {'%', "sender password, unread"},
    {'^', "sender password, read"},
    {'!', "group password, unread"},
    {'#', "group password, read"},
    {'$', "group password to ALL"},
};

// Quotes make a blank visible as ' '. Control bytes and everything from 0x7F up are shown as hex,
// so 0x1B prints as 0x1B and does not reach the terminal raw.
std::string shown_char(std::uint8_t c) {
  if (c < 0x20 || c >= 0x7F) return util::format("0x%02X", c);
  return std::string("'") + static_cast<char>(c) + "'";
}

std::string status_name(std::uint8_t status) {
  // The table holds plain char, which may be signed, so it is cast to compare as the same unsigned
  // byte the header holds.
  for (const StatusName& s : kStatusNames)
    if (static_cast<std::uint8_t>(s.status) == status) return s.name;
  return "unknown, read as private";
}

// The reply date is the number yymmdd; zero when the message has no reply.
std::string reply_text(const MsgHeader& h) {
  // Both fields must be blank for "none"; a zero date with some other reply status is still
  // printed. The six-digit format restores a leading zero: 70105 is shown as 070105.
  if (h.reply_date == 0 && h.reply_status == ' ') return "none";
  return util::format("%06d %s, status %s", h.reply_date, printable(h.reply_time).c_str(),
                      shown_char(h.reply_status).c_str());
}

}  // namespace

// Walks the index in order and prints the number found in each header. A header whose number does
// not match its index position is therefore listed without remark.
int run_list(const Args& args) {
  if (args.words.size() != 1) return usage_error("list", "wants one PATH");
  const std::string& path = args.words[0];
  auto base = load(path);
  if (!base) return kFailed;
  std::printf("%7s  %-8s  %-5s  %-25s  %-25s  %-25s  %s\n", "Number", "Date", "Time", "From", "To",
              "Subject", "Status");
  int damaged = 0;
  for (std::size_t i = 0; i < base->entries(); ++i) {
    const std::int32_t block = base->entry(i);
    // Killed and empty entries are passed over and not counted as damage. A message whose header
    // alone was marked killed still has a positive entry, so it is listed with "killed" in its
    // status.
    if (block <= 1) continue;
    const auto h = base->header_at(block);
    if (!h) {
      ++damaged;
      continue;
    }
    std::printf("%7d  %-8s  %-5s  %-25s  %-25s  %-25s  %s\n", h->number, printable(h->date).c_str(),
                printable(h->time).c_str(), printable(h->from).c_str(), printable(h->to).c_str(),
                printable(h->subject).c_str(), status_text(*h).c_str());
  }
  // The result of fail is dropped on purpose of the flow here: the rows are already printed, and
  // the command still returns kDone.
  if (damaged > 0)
    fail(
        util::format("%d index entries point outside %s; see pcbmsg check", damaged, path.c_str()));
  return kDone;
}

int run_show(const Args& args) {
  if (args.words.size() != 2) return usage_error("show", "wants PATH and a message number N");
  const std::string& path = args.words[0];
  char* end = nullptr;
  const long number = std::strtol(args.words[1].c_str(), &end, 10);
  // An argument such as "12x" leaves end at the x and is refused. The upper bound keeps N within
  // the 32-bit range of the message numbers it is compared with.
  if (args.words[1].empty() || *end != '\0' || number < 1 || number > 0x7FFFFFFFL)
    return usage_error("show", "N must be a message number, not \"" + args.words[1] + "\"");
  auto base = load(path);
  if (!base) return kFailed;

  // With low 101, message 105 is entry 4. The subtraction is done in 64 bits because low comes
  // straight from the file and may hold any value.
  const std::int64_t slot = number - static_cast<std::int64_t>(base->numbers.low);
  // The order matters: entry() does no range check, so slot must be proved to lie inside the index
  // before it is used. The last test turns away killed and empty entries.
  if (number > base->numbers.high || slot < 0 ||
      slot >= static_cast<std::int64_t>(base->entries()) ||
      base->entry(static_cast<std::size_t>(slot)) <= 1) {
    return fail(util::format("%s has no message %ld", path.c_str(), number));
  }
  const std::int32_t block = base->entry(static_cast<std::size_t>(slot));
  const auto h = base->header_at(block);
  if (!h) {
    return fail(util::format("the index entry of message %ld points outside %s; see pcbmsg check",
                             number, path.c_str()));
  }
  // Only whether the trimmed field is empty is kept for printing, never its content.
  const bool password = !msgbase::trim_field(h->password).empty();
  std::printf("Message:  %d\n", h->number);
  std::printf("Status:   %s %s\n", shown_char(h->status).c_str(), status_name(h->status).c_str());
  std::printf("Active:   %s\n", h->active_flag == msgbase::kActive ? "yes" : "no, killed");
  std::printf("Echo:     %s\n", h->echo_flag == msgbase::kEcho ? "yes" : "no");
  std::printf("Refers:   %d\n", h->reference);
  std::printf("Date:     %s %s\n", printable(h->date).c_str(), printable(h->time).c_str());
  std::printf("From:     %s\n", printable(h->from).c_str());
  std::printf("To:       %s\n", printable(h->to).c_str());
  std::printf("Subject:  %s\n", printable(h->subject).c_str());
  std::printf("Reply:    %s\n", reply_text(*h).c_str());
  std::printf("Password: %s\n", password ? "set" : "none");
  std::printf("Blocks:   %d\n\n", h->block_count);
  // Unlike kill, which refuses such an entry, show only reports the mismatch and goes on to print
  // the text of the message it found.
  if (h->number != number)
    fail(util::format("the index entry of message %ld points at message %d", number, h->number));

  // The text up to the end of its blocks or of the file, without the padding.
  const std::size_t from =
      static_cast<std::size_t>(msgbase::block_offset(block)) + msgbase::kBlockSize;
  const std::size_t want = msgbase::text_length(*h);
  // The subtraction is unsigned and would wrap if the header were not inside the file; header_at
  // has already established that. If 256 bytes are wanted and 128 remain, have is 128 and the
  // notice below is given.
  const std::size_t have = std::min(want, base->msgs.size() - from);
  std::string text;
  for (std::size_t i = 0; i < have; ++i) {
    const std::uint8_t c = base->msgs[from + i];
    text.push_back(c == msgbase::kLineEnd ? '\n' : static_cast<char>(c));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Ends the output on a full line, but leaves an empty text empty.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  // Written by length, since the text may contain zero bytes that would end a C string early.
  std::fwrite(text.data(), 1, text.size(), stdout);
  // This notice and the next do not change the result: what could be shown was shown, and the
  // command returns kDone.
  if (h->block_count == 0) fail("the message has a block count of 0: no text");
  if (have < want) fail("the text runs past the end of " + path + "; shown as far as it goes");
  return kDone;
}

// Reads the files the base has and leaves the judging to check_msg_base. A file that cannot be
// read ends the command before any check is made.
int run_check(const Args& args) {
  if (args.words.size() != 1) return usage_error("check", "wants one PATH");
  const std::string& path = args.words[0];
  auto msgs = read_base_file(path);
  if (!msgs) return kFailed;
  msgbase::BaseFiles files{*msgs, std::nullopt, std::nullopt};
  std::optional<std::vector<std::uint8_t>> ndx, idx;
  const std::string idx_path = msgbase::idx_path(path);
  if (host::file_exists(idx_path)) {
    idx = read_base_file(idx_path);
    if (!idx) return kFailed;
    files.idx = *idx;
  }
  // The .NDX may be missing only when there is an .IDX.
  if (!files.idx || host::file_exists(msgbase::ndx_path(path))) {
    // Also reached when neither index exists, so that a base without any index fails on its .NDX.
    ndx = read_base_file(msgbase::ndx_path(path));
    if (!ndx) return kFailed;
    files.ndx = *ndx;
  }
  const std::vector<std::string> faults = msgbase::check_msg_base(files);
  if (faults.empty()) {
    std::printf("OK\n");
    return kDone;
  }
  // Faults are the result of this command, so they go to standard output, each with the path in
  // front; kFailed then makes the exit code 1.
  for (const std::string& f : faults) std::printf("%s: %s\n", path.c_str(), f.c_str());
  std::printf("%s: %zu fault%s found\n", path.c_str(), faults.size(),
              faults.size() == 1 ? "" : "s");
  return kFailed;
}

}  // namespace marlvex::pcbmsg
