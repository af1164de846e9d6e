// Test support: type-2 packets built byte by byte, so that a test can make
// well-formed and damaged ones alike, and a reader of the messages of a
// PCBoard base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "msgbase/base_check.h"
#include "msgbase/base_format.h"
#include "support/run_binary.h"

namespace marlvex::testing {

inline std::string le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

struct TestMessage {
  std::uint16_t type = 2;
  std::uint16_t orig_node = 4;
  std::uint16_t dest_node = 5;
  std::uint16_t orig_net = 280;
  std::uint16_t dest_net = 280;
  std::uint16_t attribute = 0;
  std::string date = "07 Mar 94  09:05:11";
  std::string to = "All";
  std::string from = "Joe Sender";
  std::string subject = "Test";
  std::string text;  // everything after the subject's NUL, without the final NUL
};

// The packed message: 14 bytes, the four strings each with its NUL as given
// (no cutting), the text and its NUL.
inline std::string packed(const TestMessage& m) {
  std::string s = le16(m.type) + le16(m.orig_node) + le16(m.dest_node) + le16(m.orig_net) +
                  le16(m.dest_net) + le16(m.attribute) + le16(0);
  for (const std::string* f : {&m.date, &m.to, &m.from, &m.subject}) s += *f + '\0';
  return s + m.text + '\0';
}

inline std::string packet_header(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                                 std::uint16_t type = 2) {
  outbound::PacketHeader h;
  h.orig_zone = zone;
  h.orig_net = net;
  h.orig_node = node;
  h.dest_zone = 2;
  h.dest_net = 280;
  h.dest_node = 5;
  h.year = 1994;
  h.packet_type = type;
  auto b = outbound::encode_packet_header(h);
  return std::string(b.begin(), b.end());
}

// A type 2+ header, as points and most tossers write it: the capability
// word 0x0001 with its byte-swapped copy, the zones in both places and the
// points. A point's net goes in the auxiliary field with 0xFFFF in the net
// field (point_net_ffff), or stays in the net field as some programs write it.
inline std::string packet_header_2plus(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                                       std::uint16_t point, bool point_net_ffff = true) {
  outbound::PacketHeader h;
  h.orig_zone = h.ext_orig_zone = zone;
  h.orig_net = point != 0 && point_net_ffff ? 0xFFFF : net;
  h.aux_net = point != 0 && point_net_ffff ? net : 0;
  h.orig_node = node;
  h.orig_point = point;
  h.dest_zone = h.ext_dest_zone = 2;
  h.dest_net = 280;
  h.dest_node = 5;
  h.year = 1994;
  h.capability = 0x0001;
  h.capability_copy = 0x0100;
  auto b = outbound::encode_packet_header(h);
  return std::string(b.begin(), b.end());
}

// A packet from 2:280/4 with the messages and the terminator.
inline std::string packet_of(const std::vector<TestMessage>& messages,
                             const std::string& header = packet_header(2, 280, 4)) {
  std::string s = header;
  for (const auto& m : messages) s += packed(m);
  return s + std::string(2, '\0');
}

inline std::string echomail(const std::string& tag, const std::string& body) {
  return "AREA:" + tag + "\r" + body;
}

// An empty base as the BBS makes it: high 0, low 1, no active message.
inline void create_base(const std::string& msgs_path) {
  msgbase::MsgBaseHeader h;
  h.high = 0;
  h.low = 1;
  h.active = 0;
  auto b = msgbase::encode_msg_base_header(h);
  write_bytes(msgs_path, std::string(b.begin(), b.end()));
  write_bytes(msgs_path + ".NDX", "");
}

struct StoredMessage {
  msgbase::MsgHeader header;
  std::string text;  // the whole text blocks, padding included
};

// The messages of a base in index order; the base's soundness in *faults.
inline std::vector<StoredMessage> read_base(const std::string& msgs_path,
                                            std::vector<std::string>* faults = nullptr) {
  std::string msgs = read_bytes(msgs_path);
  std::string index = read_bytes(msgs_path + ".NDX");
  auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (faults != nullptr) *faults = msgbase::check_msg_base(bytes(msgs), bytes(index));
  std::vector<StoredMessage> out;
  for (std::size_t e = 0; e + 4 <= index.size(); e += 4) {
    auto entry = msgbase::decode_index_entry(bytes(index).subspan(e).first<4>());
    std::int64_t at = msgbase::block_offset(entry.header_block);
    if (entry.header_block <= 1 || at + 128 > static_cast<std::int64_t>(msgs.size())) continue;
    StoredMessage m;
    m.header = msgbase::decode_msg_header(bytes(msgs).subspan(at).first<128>());
    m.text = msgs.substr(at + 128, msgbase::text_length(m.header));
    out.push_back(m);
  }
  return out;
}

// The text as stored: the bytes, then spaces to the end of the last block.
inline std::string stored_text(const std::string& text) {
  std::size_t blocks = text.size() / 128 + 1;
  return text + std::string(blocks * 128 - text.size(), ' ');
}

}  // namespace marlvex::testing
