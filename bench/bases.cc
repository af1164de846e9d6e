/*
 * Makes messages that depend on nothing but a seed and a message number, and writes them in two
 * layouts: a base file with its index, or a folder with one file for each message. Both writers
 * call the same generator, so message n has the same names, subject and words in either layout,
 * and two programs can be timed on equal work. The writers return a byte count that doubles as the
 * success flag. Two readers look at the files afterwards and count active or sent messages.
 */
#include "bases.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "feed.h"
#include "msgbase/base_format.h"
#include "msgbase/mbf.h"
#include "outbound/packets.h"
#include "outbound/stored_message.h"
#include "random.h"

namespace marlvex::bench {

namespace {

namespace mb = msgbase;

// The attribute bit of a stored message that its tosser has sent.
constexpr std::uint16_t kAttrSent = 0x0008;

// With the spread below, a body is asked for at 950 to 1950 bytes, before it is padded to whole
// blocks.
constexpr int kTextBytes = 1450;
constexpr int kTextSpread = 500;

// Writes one fixed-size record. A failure stays in the stream's state, which the callers test
// later.
template <std::size_t N>
void put(std::ofstream& out, const std::array<std::uint8_t, N>& b) {
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Days stop at 28 so that the date exists in every month.
std::string base_date(Random& r) {
  char s[16];
  std::snprintf(s, sizeof s, "%02d-%02d-%02d", r.between(1, 12), r.between(1, 28),
                r.between(90, 99));
  return s;
}

std::string base_time(Random& r) {
  char s[8];
  std::snprintf(s, sizeof s, "%02d:%02d", r.between(0, 23), r.between(0, 59));
  return s;
}

// Changes ASCII a to z and leaves other bytes as they are, whatever the locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Message n of the messages made with the seed: its header and its text
// (0xE3 line ends), padded with spaces to whole blocks.
struct GeneratedMessage {
  mb::MsgHeader header;
  std::string text;
};

// Each message gets a generator of its own, so message n needs no earlier one. Neighbouring seeds
// start 7919 apart: two bases share no message until one holds more than 7919. The draws come in a
// fixed order, body first, so a draw added or moved changes everything after it.
GeneratedMessage generated_message(std::uint64_t seed, int n) {
  Random r(seed * 7919u + static_cast<std::uint64_t>(n));
  GeneratedMessage m;
  m.text =
      random_body(r, static_cast<std::size_t>(kTextBytes + r.between(-kTextSpread, kTextSpread)),
                  static_cast<char>(mb::kLineEnd));
  m.text.resize(std::min(m.text.size(), mb::kMaxStoredText));
  // The count includes the block of the header, so the text fills one block less.
  const std::size_t blocks = mb::block_count_for(m.text.size());
  m.text.resize((blocks - 1) * mb::kBlockSize, ' ');

  mb::MsgHeader& h = m.header;
  h.status = r.chance(5) ? mb::kStatusPrivate : mb::kStatusPublic;
  h.number = n;
  h.block_count = static_cast<std::uint8_t>(blocks);
  h.date = base_date(r);
  h.time = base_time(r);
  h.to = r.chance(60) ? "ALL" : upper(random_name(r));
  h.from = upper(random_name(r));
  h.subject = random_subject(r, mb::kMsgSubject.width);
  h.active_flag = mb::kActive;
  h.echo_flag = mb::kEcho;
  return m;
}

// "Anna Berg" from "ANNA BERG", as a message editor shows the name.
std::string name_case(const std::string& s) {
  std::string out = s;
  bool word_start = true;
  for (char& c : out) {
    if (c == ' ') {
      word_start = true;
    } else {
      // The first letter of a word stays as it is, and "ALL" becomes "All".
      if (!word_start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      word_start = false;
    }
  }
  return out;
}

}  // namespace

// Replaces whatever is at the path. The index stays at zero bytes, because it has one entry for
// each message.
bool create_empty_base(const std::string& msgs_path) {
  mb::MsgBaseHeader h;
  h.high = 0;
  h.low = 1;
  h.active = 0;
  std::ofstream msgs(msgs_path, std::ios::binary | std::ios::trunc);
  put(msgs, mb::encode_msg_base_header(h));
  std::ofstream index(msgs_path + ".NDX", std::ios::binary | std::ios::trunc);
  return static_cast<bool>(msgs) && static_cast<bool>(index);
}

// Numbers run from 1 without gaps, so the base header can be written first, before any message is
// made.
std::uint64_t write_filled_base(const std::string& msgs_path, int messages, std::uint64_t seed) {
  std::ofstream msgs(msgs_path, std::ios::binary | std::ios::trunc);
  std::ofstream index(msgs_path + ".NDX", std::ios::binary | std::ios::trunc);
  if (!msgs || !index) return 0;
  mb::MsgBaseHeader bh;
  bh.high = messages;
  bh.low = 1;
  bh.active = messages;
  put(msgs, mb::encode_msg_base_header(bh));
  std::int32_t block = 2;  // the header of the first message follows the base header
  std::uint64_t bytes = mb::kBlockSize;
  for (int n = 1; n <= messages; ++n) {
    const GeneratedMessage m = generated_message(seed, n);
    const mb::MsgHeader& h = m.header;
    const std::string& text = m.text;
    const std::size_t blocks = h.block_count;
    put(msgs, mb::encode_msg_header(h));
    msgs.write(text.data(), static_cast<std::streamsize>(text.size()));
    put(index, mb::encode_index_entry(mb::MsgIndexEntry{block}));
    // The index holds the block where a header starts. If message 1 has 9 blocks, its entry is 2
    // and that of message 2 is 11.
    block += static_cast<std::int32_t>(blocks);
    // Counts the message file alone; the index is left out.
    bytes += mb::kBlockSize + text.size();
  }
  // Closing flushes the buffers, so a write that fails this late still shows in the test below.
  msgs.close();
  index.close();
  return msgs && index ? bytes : 0;
}

// Needs at least one message: an empty area returns 0, the same as a failure.
std::uint64_t write_msg_area(const std::string& folder, int messages, std::uint64_t seed) {
  std::uint64_t bytes = 0;
  for (int n = 1; n <= messages; ++n) {
    const GeneratedMessage m = generated_message(seed, n);
    const mb::MsgHeader& h = m.header;
    outbound::StoredMessage s;
    s.from = name_case(h.from);
    s.to = name_case(h.to);
    s.subject = h.subject;
    s.date = outbound::fido_date_from_pcboard(h.date, h.time);
    s.orig_zone = static_cast<std::uint16_t>(kBenchSystem.zone);
    s.orig_net = static_cast<std::uint16_t>(kBenchSystem.net);
    s.orig_node = static_cast<std::uint16_t>(kBenchSystem.node);
    s.attribute = static_cast<std::uint16_t>(
        outbound::kAttrLocal | (h.status == mb::kStatusPrivate ? outbound::kAttrPrivate : 0));
    // The body as the base holds it, without the padding and the last line end.
    std::string body = m.text;
    // The padding has to go first, or the line end would not be the last byte. A body of spaces
    // alone becomes empty.
    body.erase(body.find_last_not_of(' ') + 1);
    if (!body.empty() && static_cast<std::uint8_t>(body.back()) == mb::kLineEnd) body.pop_back();
    for (char& c : body)
      if (static_cast<std::uint8_t>(c) == mb::kLineEnd) c = '\r';
    char msgid[64];
    // The serial is cut to 32 bits: seed 4000 and n 1 give 400000001, written 17d78401.
    std::snprintf(msgid, sizeof msgid, "\x01MSGID: %d:%d/%d %08x\r", kBenchSystem.zone,
                  kBenchSystem.net, kBenchSystem.node,
                  static_cast<unsigned>(seed * 100000u + static_cast<std::uint64_t>(n)));
    // The CR before the tear line ends the last line of the body, which lost its own above. The
    // closing NUL is added as a string of length 1, since a NUL inside a literal would end it.
    const std::string text = msgid + body +
                             "\r--- Bench editor\r * Origin: Marlvex benchmark system\r" +
                             std::string(1, '\0');
    std::ofstream out(folder + "/" + std::to_string(n + 1) + ".msg",
                      std::ios::binary | std::ios::trunc);
    put(out, outbound::encode_stored_header(s));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return 0;
    bytes += outbound::kStoredHeaderSize + text.size();
  }
  return bytes;
}

// A folder that cannot be opened counts as 0, and a file shorter than a header is passed over.
int sent_messages(const std::string& folder) {
  int sent = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".msg") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<std::uint8_t> b(outbound::kStoredHeaderSize);
    if (!in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size())))
      continue;
    const auto header = outbound::decode_stored_header(b);
    if (header && (header->attribute & kAttrSent) != 0) ++sent;
  }
  return sent;
}

int active_messages(const std::string& msgs_path) {
  std::ifstream in(msgs_path, std::ios::binary);
  std::array<std::uint8_t, mb::kBaseNumbersSize> b{};
  // -1 tells a missing or short file from a base with no active message.
  if (!in.read(reinterpret_cast<char*>(b.data()), b.size())) return -1;
  return mb::decode_msg_base_header(b).active;
}

}  // namespace marlvex::bench
