// Small fixtures for the export tests: a scratch folder, a fixed clock and a
// configuration with a main address, AKAs and link nodes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config.h"
#include "frame/run.h"

namespace marlvex::export_::testing {

inline void fix_clock(std::time_t t) {
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("MARLVEX_NOW", std::to_string(static_cast<long long>(t)).c_str(), 1);
}

class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "exportscan.XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The folder as the configuration keeps it, with its trailing '/'.
  std::string config_dir(const std::string& sub = "") const {
    std::filesystem::create_directories(dir_ / sub);
    std::string p = (dir_ / sub).string();
    if (p.back() != '/') p.push_back('/');
    return p;
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline config::NodeEntry node(std::uint16_t zone, std::uint16_t net, std::uint16_t n,
                              std::uint16_t point = 0, std::uint8_t use_aka = 0,
                              std::vector<std::uint16_t> areas = {}) {
  config::NodeEntry e;
  e.address = {zone, net, n, point};
  e.use_aka = use_aka;
  e.area_list = areas;
  e.area_count = static_cast<std::uint16_t>(areas.size());
  return e;
}

inline config::AkaEntry aka(std::uint8_t number, config::FtnAddress a, std::string origin,
                            std::string domain) {
  config::AkaEntry e;
  e.number = number;
  e.address = a;
  e.origin_text = origin;
  e.domain = domain;
  return e;
}

// Main address 2:280/1 with TAG and DOMAIN; AKA 2 is 2:281/10.
inline void base_config(frame::Run& run) {
  run.out.console = host::Console(false);
  run.cfg.origin = {2, 280, 1, 0};
  run.cfg.tag = "Main BBS (2:280/1)";
  run.cfg.domain = "fidonet";
  run.cfg.sysop = "Sam Sysop";
  run.cfg.akas = {aka(2, {2, 281, 10, 0}, "Aka BBS (2:281/10)", "akanet")};
}

}  // namespace marlvex::export_::testing

#include "outbound/packets.h"
#include "msgbase/base_format.h"
#include "msgbase/mbf.h"

namespace marlvex::export_::testing {

// One message of a base built for a test.
struct TestMessage {
  std::int32_t number = 0;
  std::string text;  // PCBoard form: lines end with 0xE3
  std::string to = "SYSOP";
  std::string from = "FIRST LAST";
  std::string subject = "Test subject";
  std::uint8_t status = ' ';
  std::uint8_t active_flag = msgbase::kActive;
  std::uint8_t echo_flag = msgbase::kEcho;
  std::string date = "03-07-94";
  std::string time = "09:05";
  int block_count = -1;         // -1: as the text needs
  std::int32_t indexed_as = 0;  // the index entry that names it; 0: its number
};

inline msgbase::MsgHeader header_of(const TestMessage& m) {
  msgbase::MsgHeader h;
  h.status = m.status;
  h.number = m.number;
  h.block_count = static_cast<std::uint8_t>(
      m.block_count >= 0 ? m.block_count : msgbase::block_count_for(m.text.size()));
  h.date = m.date;
  h.time = m.time;
  h.to = m.to;
  h.from = m.from;
  h.subject = m.subject;
  h.active_flag = m.active_flag;
  h.echo_flag = m.echo_flag;
  return h;
}

// Writes a MSGS file and its .NDX beside it: the base header with low and high,
// the messages in the order given, and one index entry per number from low
// to high (0 for a number without message). extra_entries are appended to
// the index as they are (block numbers).
inline void write_base(const std::filesystem::path& msgs_file, std::int32_t low, std::int32_t high,
                       const std::vector<TestMessage>& messages,
                       const std::vector<std::int32_t>& extra_entries = {},
                       std::size_t cut_msgs_to = 0) {
  std::filesystem::create_directories(msgs_file.parent_path());
  std::vector<std::uint8_t> msgs;
  msgbase::MsgBaseHeader bh;
  bh.high = high;
  bh.low = low;
  bh.active = static_cast<std::int32_t>(messages.size());
  auto block = msgbase::encode_msg_base_header(bh);
  msgs.insert(msgs.end(), block.begin(), block.end());
  std::vector<std::int32_t> index(static_cast<std::size_t>(high - low + 1), 0);
  for (const TestMessage& m : messages) {
    std::int32_t header_block = static_cast<std::int32_t>(msgs.size() / 128 + 1);
    std::int32_t n = m.indexed_as != 0 ? m.indexed_as : m.number;
    if (n >= low && n <= high) index[n - low] = header_block;
    auto hb = msgbase::encode_msg_header(header_of(m));
    msgs.insert(msgs.end(), hb.begin(), hb.end());
    std::string text = m.text;
    text.resize((msgbase::block_count_for(m.text.size()) - 1) * 128, ' ');
    msgs.insert(msgs.end(), text.begin(), text.end());
  }
  if (cut_msgs_to != 0) msgs.resize(cut_msgs_to);
  index.insert(index.end(), extra_entries.begin(), extra_entries.end());
  std::vector<std::uint8_t> ndx;
  for (std::int32_t e : index) {
    auto b = e == 0 ? std::array<std::uint8_t, 4>{} : msgbase::long_to_mbf(e);
    ndx.insert(ndx.end(), b.begin(), b.end());
  }
  std::ofstream(msgs_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(msgs.data()), static_cast<std::streamsize>(msgs.size()));
  std::ofstream(msgs_file.string() + ".NDX", std::ios::binary)
      .write(reinterpret_cast<const char*>(ndx.data()), static_cast<std::streamsize>(ndx.size()));
}

inline std::vector<TestMessage> numbered(std::int32_t from, std::int32_t to) {
  std::vector<TestMessage> out;
  for (std::int32_t n = from; n <= to; ++n) {
    TestMessage m;
    m.number = n;
    m.text = "Message " + std::to_string(n) + "\xE3";
    out.push_back(m);
  }
  return out;
}

// A message read back from a packet, with its text up to the NUL.
struct ParsedMessage {
  outbound::PackedMessage header;
  std::string text;
};

struct ParsedPacket {
  outbound::PacketHeader header;
  std::vector<ParsedMessage> messages;
  bool terminated = false;
};

inline ParsedPacket parse_packet(const std::vector<std::uint8_t>& b) {
  ParsedPacket p;
  if (b.size() < outbound::kPacketHeaderSize) return p;
  p.header =
      outbound::decode_packet_header(std::span<const std::uint8_t, outbound::kPacketHeaderSize>(
          b.data(), outbound::kPacketHeaderSize));
  std::size_t pos = outbound::kPacketHeaderSize;
  while (pos + 2 <= b.size()) {
    if (b[pos] == 0 && b[pos + 1] == 0) {
      p.terminated = pos + 2 == b.size();
      break;
    }
    std::size_t used = 0;
    auto h = outbound::decode_packed_message(util::Bytes(b).subspan(pos), &used);
    if (!h) break;
    pos += used;
    std::size_t end = pos;
    while (end < b.size() && b[end] != 0) ++end;
    if (end == b.size()) break;
    p.messages.push_back({*h, std::string(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                          b.begin() + static_cast<std::ptrdiff_t>(end))});
    pos = end + 1;
  }
  return p;
}

// The text with the eight hexadecimal digits of every MSGID serial replaced
// by "########", and the serials in order.
inline std::string mask_serials(std::string text, std::vector<std::string>* serials = nullptr) {
  for (std::size_t at = text.find("\x01MSGID: "); at != std::string::npos;
       at = text.find("\x01MSGID: ", at + 1)) {
    std::size_t space = text.find(' ', at + 8);
    if (space == std::string::npos || space + 9 > text.size()) break;
    if (serials) serials->push_back(text.substr(space + 1, 8));
    text.replace(space + 1, 8, "########");
  }
  return text;
}

// Areas 1 and 2 (tags AREA.ONE, AREA.TWO) in folders one/ and two/ of the
// scratch folder, then NET_MAIL in netmail/ and LOST_MAIL.
inline void two_areas(frame::Run& run, const Scratch& scratch) {
  config::AreaEntry one, two, net_mail, lost;
  one.number = 1;
  one.name = "AREA.ONE";
  one.base_dir = scratch.config_dir("one");
  two.number = 2;
  two.name = "AREA.TWO";
  two.base_dir = scratch.config_dir("two");
  net_mail.name = "NET_MAIL";
  net_mail.base_dir = scratch.config_dir("netmail");
  net_mail.base_file = "MATRIX";
  lost.name = "LOST_MAIL";
  lost.base_file = "LOST";
  run.cfg.areas = {one, two, net_mail, lost};
  run.cfg.area_count = 2;
}

}  // namespace marlvex::export_::testing
