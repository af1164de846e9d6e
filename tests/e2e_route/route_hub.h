// Test support for the routing tests on the real binary: a hub with an
// uplink (ROUTE), a zone 1 link and a point, the packets it leaves in the
// outbound, and packets from its links.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "import/packet_builder.h"
#include "support/run_binary.h"
#include "util/bytes.h"

namespace marlvex::route_test {

using testing::read_bytes;
using testing::run_marlvex;
using testing::run_program;
using testing::RunResult;
using testing::ScratchDir;
using testing::write_bytes;

// 1994-03-02 09:00:00 UTC: every Via line of ours carries this stamp.
inline const char kNow[] = "MARLVEX_NOW=762598800";
// Must name the same instant as kNow, since run() hands that clock to each run; change the two
// together.
inline const char kStamp[] = "@19940302.090000.UTC Marlvex 1.2\r";

// One message of a packet: its decoded header, and its text without the NUL that ends it.
struct Message {
  outbound::PackedMessage header;
  std::string text;
};
struct Packet {
  outbound::PacketHeader header;
  std::vector<Message> messages;
  bool sound = false;  // the terminator ends the file
};

// Never fails on damaged input: it returns whatever was read up to the damage and leaves sound
// false, so a caller has to check sound before trusting the message list. Input shorter than a
// packet header gives a default header and no messages.
inline Packet parse_packet(const std::string& bytes) {
  Packet p;
  // The same bytes as unsigned values for the decoders; pos is valid in both b and bytes.
  std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
  if (b.size() < outbound::kPacketHeaderSize) return p;
  p.header =
      outbound::decode_packet_header(std::span<const std::uint8_t, outbound::kPacketHeaderSize>(
          b.data(), outbound::kPacketHeaderSize));
  std::size_t pos = outbound::kPacketHeaderSize;
  while (pos + 2 <= b.size()) {
    if (b[pos] == 0 && b[pos + 1] == 0) {
      // Two zero bytes where a message would start are the terminator, and they must also be the
      // last two bytes. With pos at 100, a file of 102 bytes is sound and one of 103 is not.
      p.sound = pos + 2 == b.size();
      break;
    }
    std::size_t used = 0;
    auto m = outbound::decode_packed_message(util::Bytes(b).subspan(pos), &used);
    if (!m) break;
    pos += used;
    // The text starts right after the used bytes of the header and runs to the next NUL; without
    // one the message is cut off and is not added.
    std::size_t end = bytes.find('\0', pos);
    if (end == std::string::npos) break;
    p.messages.push_back({*m, bytes.substr(pos, end - pos)});
    pos = end + 1;
  }
  return p;
}

inline std::string addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
}

// Main 2:280/1; links 2:280/2, 1:105/42 (zone 1), the uplink 2:281/5 (ROUTE)
// and our point 2:280/1.7.
struct Hub {
  ScratchDir dir;

  // The folders come first, because the bases are created inside them and the configuration names
  // them.
  explicit Hub(const std::string& interface = "BINKLEY") {
    for (const char* d : {"out", "in", "work", "mail", "bbs/one", "bbs/net", "bbs/lost"})
      std::filesystem::create_directories(dir / d);
    // The number after a NODE address is the area it carries, so 2:280/2 and 2:281/5 get ECHO.ONE
    // while 1:105/42 and the point get none. Netmail for a zone with no link here, such as
    // 3:633/2, goes to the ROUTE uplink 2:281/5, whose packet is out/01190005.out: net 281 is
    // 0x0119, node 5 is 0x0005.
    std::string cfg = "ORIGIN 2:280/1\nTAG Marlvex test BBS\nSYSOP Test Sysop\nINTERFACE " +
                      interface + "\nNET_MAIL " + (dir / "bbs/net") + "\nLOST_MAIL " +
                      (dir / "bbs/lost") + "\nPACKET " + (dir / "out") + "\nFILE " + (dir / "in") +
                      "\nWORK " + (dir / "work") + "\nMAIL " + (dir / "mail") +
                      "\nAREA 1 ECHO.ONE " + (dir / "bbs/one") +
                      "\nROUTE 2:281/5\nNODE 2:280/2 1\nNODE 1:105/42\nNODE 2:281/5 1\n"
                      "NODE 2:280/1.7\n";
    write_bytes(dir / "MARLVEX.CFG", cfg);
    for (const char* b : {"bbs/one/MSGS", "bbs/net/MATRIX", "bbs/lost/LOST"})
      pcbmsg({"create", dir / b});
  }
  // Returns void because ASSERT_EQ needs that, which also lets the constructor use it. A failed
  // assertion leaves only this function; the caller carries on.
  void pcbmsg(const std::vector<std::string>& args, const std::string& input = "") {
    auto r = run_program(PCBMSG_BINARY, args, dir.path(), {}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // A BBS user's netmail: the address line, then the text.
  void netmail(const std::string& text) {
    pcbmsg({"post", dir / "bbs/net/MATRIX", "--from", "John Doe", "--to", "Jane Roe", "--subject",
            "Hello", "--date", "03-07-94", "--time", "09:05", "--private"},
           text);
  }
  // Every run sees the same fixed clock, so two runs in one test happen at the same time.
  RunResult run(const std::string& command, int exit_code = 0) {
    RunResult r = run_marlvex(dir.path(), {command}, {kNow});
    EXPECT_EQ(r.exit_code, exit_code) << r.out << r.err;
    return r;
  }
  // A missing file is a recorded failure but does not stop the read, so a caller that accepts a
  // missing packet checks for it first.
  Packet packet(const std::string& rel) {
    EXPECT_TRUE(std::filesystem::exists(dir / rel)) << rel;
    return parse_packet(read_bytes(dir / rel));
  }
  // Every file under the outbound folders and the netmail folder.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    // The constructor does not create out.001, so a missing folder is skipped.
    for (const char* top : {"out", "out.001", "mail"}) {
      if (!std::filesystem::exists(dir / top)) continue;
      for (auto& e : std::filesystem::recursive_directory_iterator(dir / top))
        if (e.is_regular_file())
          names.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<testing::StoredMessage> netmail_base() {
    return testing::read_base(dir / "bbs/net/MATRIX");
  }
  std::string log() { return read_bytes(dir / "MARLVEX.LOG"); }
  // The export pointer of an area in MARLVEX.CNF.
  std::int32_t pointer(const std::string& area) {
    const std::string cnf = read_bytes(dir / "MARLVEX.CNF");
    std::vector<std::uint8_t> b(cnf.begin(), cnf.end());
    // The file is read as records of 32 bytes: the area name in the first 20, then the pointer as
    // a signed little-endian 32-bit value. The second record's pointer is thus at byte 52. The
    // first match wins, and -1 means no record has that name.
    for (std::size_t off = 0; off + 32 <= b.size(); off += 32)
      if (util::get_text(b, off, 20) == area) return util::get_le32s(b, off + 20);
    return -1;
  }
};

// A packet from a link to us, in WORK.
inline std::string packet_from(config::FtnAddress from,
                               const std::vector<testing::TestMessage>& messages) {
  outbound::PacketHeader h;
  h.orig_zone = from.zone;
  h.orig_net = from.net;
  h.orig_node = from.node;
  h.dest_zone = 2;
  h.dest_net = 280;
  h.dest_node = 1;
  h.year = 1994;
  auto b = outbound::encode_packet_header(h);
  return testing::packet_of(messages, std::string(b.begin(), b.end()));
}

// The header fields set here carry net and node only. A zone has to be given in the text, as in an
// INTL line: for 3:633/2 the header gets 633 and 2, and the 3 is lost unless the text names it.
inline testing::TestMessage received_netmail(config::FtnAddress from, config::FtnAddress to,
                                             const std::string& text,
                                             const std::string& to_name = "Jane Roe") {
  testing::TestMessage m;
  m.orig_net = from.net;
  m.orig_node = from.node;
  m.dest_net = to.net;
  m.dest_node = to.node;
  m.attribute = 0x0001;
  m.to = to_name;
  m.subject = "Passing by";
  m.text = text;
  return m;
}

}  // namespace marlvex::route_test
