#include "bases.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

#include "msgbase/base_format.h"
#include "msgbase/mbf.h"
#include "random.h"

namespace marlvex::bench {

namespace {

namespace mb = msgbase;

constexpr int kTextBytes = 1450;
constexpr int kTextSpread = 500;

template <std::size_t N>
void put(std::ofstream& out, const std::array<std::uint8_t, N>& b) {
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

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

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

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
    Random r(seed * 7919u + static_cast<std::uint64_t>(n));
    std::string text =
        random_body(r, static_cast<std::size_t>(kTextBytes + r.between(-kTextSpread, kTextSpread)),
                    static_cast<char>(mb::kLineEnd));
    text.resize(std::min(text.size(), mb::kMaxStoredText));
    const std::size_t blocks = mb::block_count_for(text.size());
    text.resize((blocks - 1) * mb::kBlockSize, ' ');

    mb::MsgHeader h;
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
    put(msgs, mb::encode_msg_header(h));
    msgs.write(text.data(), static_cast<std::streamsize>(text.size()));
    put(index, mb::encode_index_entry(mb::MsgIndexEntry{block}));
    block += static_cast<std::int32_t>(blocks);
    bytes += mb::kBlockSize + text.size();
  }
  msgs.close();
  index.close();
  return msgs && index ? bytes : 0;
}

int active_messages(const std::string& msgs_path) {
  std::ifstream in(msgs_path, std::ios::binary);
  std::array<std::uint8_t, mb::kBaseNumbersSize> b{};
  if (!in.read(reinterpret_cast<char*>(b.data()), b.size())) return -1;
  return mb::decode_msg_base_header(b).active;
}

}  // namespace marlvex::bench
