// The outbound as binkd reads it: netmail packets placed by this layer for a
// node in another zone and for a point reach those systems, and a busy flag
// we hold keeps binkd away from that address until we release it.
#include <gtest/gtest.h>

#include <filesystem>

#include "interop/binkd.h"
#include "outbound/bso_path.h"
#include "outbound/busy_flag.h"
#include "outbound/netmail_packet.h"
#include "support/run_binary.h"

namespace marlvex::outbound {
namespace {

namespace fs = std::filesystem;
using interop::Binkd;
using interop::BinkdSession;

// The node goes in as one byte, so this serves nodes up to 255. Nets are split low byte first: 280
// (0x0118) becomes 0x18, then 0x01. Zone and point are not written, so a point's packet carries
// the same header as its boss node's.
std::string header_for(const config::FtnAddress& to) {
  std::string h(kPacketHeaderSize, '\0');
  h[0] = 1;  // from 2:280/1
  h[2] = static_cast<char>(to.node);
  h[kPacketTypeOffset] = 2;
  h[20] = static_cast<char>(280 & 0xFF);
  h[21] = static_cast<char>(280 >> 8);
  h[22] = static_cast<char>(to.net & 0xFF);
  h[23] = static_cast<char>(to.net >> 8);
  h[24] = static_cast<char>(0xFE);
  return h;
}

std::string message(const std::string& text) {
  // The length 2 is given because the literal would otherwise end at its zero byte and lose half
  // of the message type. The filler is non-zero, so it cannot be taken for a terminator. The
  // date's 19 characters and its NUL make up 20 bytes.
  std::string m = std::string("\x02\x00", 2) + std::string(12, '\x01');
  m += std::string("07 Mar 25  14:05:09") + '\0' + "Sysop" + '\0' + "Me" + '\0' + "Hi" + '\0';
  return m + text + '\0';
}

util::Bytes bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The one *.pkt binkd stored in a folder, or "".
std::string received_packet(const std::string& dir) {
  std::string found;
  // The length test comes first because size() - 4 would wrap round on a shorter name and make
  // substr throw. With several packets in the folder, the last one listed wins.
  for (const auto& name : interop::file_names(dir))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".pkt")
      found = testing::read_bytes(dir + "/" + name);
  return found;
}

// Our node calls two listening peers: one in another zone, one a point of ours. Tests place
// packets with queue(), poll a peer and compare what arrived in its inbound.
class BinkdOutboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(interop::peers_installed({"binkd"}));
    zone1_.link("2:280/1", "PW");
    point_.link("2:280/1", "PW");
    // The peers must listen before our links are made, because the links take their port numbers.
    // A failed assertion here also keeps the test body from running.
    ASSERT_TRUE(zone1_.listen());
    ASSERT_TRUE(point_.listen());
    ours_.link("1:105/42", "PW", zone1_.port());
    ours_.link("2:280/1.7", "PW", point_.port());
  }

  // Puts one netmail into the address's packet, holding its flag meanwhile.
  std::string queue(const config::FtnAddress& to, Flavour flavour, const std::string& text) {
    // The trailing backslash is the form a DOS-style setting has. The busy flag test passes the
    // same folder without it and must land in the same place.
    PlaceResult r = node_outbound(ours_.outbound() + "\\", 2, to);
    EXPECT_EQ(r.error, PlaceError::kNone);
    BusyFlag flag = BusyFlag::take(r.where);
    EXPECT_TRUE(flag.held());
    // The expected file is header, message and a two-byte terminator. This holds for the first
    // message queued to an address and flavour; a second one would extend the existing packet.
    std::string packet = header_for(to) + message(text) + std::string(2, '\0');
    AppendResult a = append_netmail(flag, flavour, bytes(header_for(to)), bytes(message(text)));
    EXPECT_EQ(a.status, AppendStatus::kWritten);
    return packet;
  }

  // The scratch folder is declared first because the three nodes are built from its path, and it
  // is destroyed after them.
  testing::ScratchDir dir_;
  Binkd ours_{dir_ / "ours", "2:280/1"};
  Binkd zone1_{dir_ / "zone1", "1:105/42"};
  Binkd point_{dir_ / "point", "2:280/1.7"};
};

TEST_F(BinkdOutboundTest, ZoneAndPointPacketsReachTheirSystems) {
  const std::string to_zone1 = queue({1, 105, 42, 0}, Flavour::kCrash, "to zone 1\r");
  const std::string to_point = queue({2, 280, 1, 7}, Flavour::kHold, "to our point\r");
  // Net and node are four hex digits each: 105 is 0069 and 42 is 002a. Zone 1 is not our main zone
  // 2, so its folder gets .001. The point's packet lies in a folder named after 280/1 (01180001),
  // with point 7 as its file name.
  ASSERT_TRUE(fs::exists(dir_ / "ours/outbound.001/0069002a.cut"));
  ASSERT_TRUE(fs::exists(dir_ / "ours/outbound/01180001.pnt/00000007.hut"));

  BinkdSession s = ours_.poll("1:105/42");
  ASSERT_TRUE(s.failure.empty()) << s.failure;
  EXPECT_TRUE(s.ok()) << s.log;
  // The packet must arrive byte for byte, and our copy must be gone, or the next poll would send
  // it again.
  EXPECT_EQ(received_packet(zone1_.inbound()), to_zone1) << s.log;
  EXPECT_FALSE(fs::exists(dir_ / "ours/outbound.001/0069002a.cut"));

  // A held packet goes out when the point's session happens, our call included.
  s = ours_.poll("2:280/1.7");
  ASSERT_TRUE(s.failure.empty()) << s.failure;
  EXPECT_TRUE(s.ok()) << s.log;
  EXPECT_EQ(received_packet(point_.inbound()), to_point) << s.log;
  EXPECT_FALSE(fs::exists(dir_ / "ours/outbound/01180001.pnt/00000007.hut"));
  // No flag of ours is left behind.
  EXPECT_FALSE(fs::exists(dir_ / "ours/outbound.001/0069002a.bsy"));
  EXPECT_FALSE(fs::exists(dir_ / "ours/outbound/01180001.pnt/00000007.bsy"));
}

TEST_F(BinkdOutboundTest, OurBusyFlagKeepsBinkdAway) {
  const std::string packet = queue({1, 105, 42, 0}, Flavour::kCrash, "wait for it\r");
  const std::string path = dir_ / "ours/outbound.001/0069002a.cut";
  {
    // queue() has already released its own flag, so this one can be taken. It is held to the end
    // of the block, across the whole poll.
    PlaceResult r = node_outbound(ours_.outbound(), 2, {1, 105, 42, 0});
    BusyFlag flag = BusyFlag::take(r.where);
    ASSERT_TRUE(flag.held());
    // Whether the session counts as ok is not checked here, only that binkd ran. What matters is
    // that the packet stays and the peer receives nothing.
    BinkdSession s = ours_.poll("1:105/42");
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    EXPECT_EQ(testing::read_bytes(path), packet) << s.log;
    EXPECT_EQ(received_packet(zone1_.inbound()), "") << s.log;
    // The flag must still have our content: binkd has neither removed it nor put its own in its
    // place.
    EXPECT_EQ(testing::read_bytes(flag.path()), std::to_string(::getpid()) + " marlvex\n");
  }
  // The flag went with the block above, so the same poll now delivers the same packet. This shows
  // that the flag alone held it back.
  BinkdSession s = ours_.poll("1:105/42");
  ASSERT_TRUE(s.failure.empty()) << s.failure;
  EXPECT_TRUE(s.ok()) << s.log;
  EXPECT_EQ(received_packet(zone1_.inbound()), packet) << s.log;
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace marlvex::outbound
