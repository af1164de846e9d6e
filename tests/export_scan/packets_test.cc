/*
 * Tests the life of outgoing packets: prepare_packets fixes names and the header template from the
 * clock, open_packet creates a file for one node, and end_packet terminates it and gives it its
 * final name. The order matters, because slots are made from the configured nodes and the later
 * calls address them by node index. The clock is fixed and files go to a scratch folder, so names
 * and bytes can be compared exactly. Fatal errors are tested in a child process.
 */
#include "outbound/packets.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace marlvex::outbound {
namespace {

using export_::testing::base_config;
using export_::testing::fix_clock;
using export_::testing::node;
using export_::testing::read_bytes;
using export_::testing::Scratch;

// Gives day 07, hour 21 and minute 05 in decimal for the names, then second 30 as hexadecimal 1e.
constexpr std::time_t kMon7th210530 = 763074330;  // Monday 1994-03-07 21:05:30 UTC

std::vector<std::string> names(const PacketState& s, PacketKind kind) {
  std::vector<std::string> out;
  for (const PacketSlot& slot : s.slots)
    out.push_back(kind == PacketKind::kExport ? slot.export_name : slot.forward_name);
  return out;
}

TEST(PreparePackets, ExportNamesCountFromTheSecond) {
  fix_clock(kMon7th210530);
  frame::Run run;
  base_config(run);
  // Three nodes take 30, 31 and 32, written 1e, 1f and 20. Export mode uses one number per node
  // and leaves the forwarding names empty.
  run.cfg.nodes = {node(2, 280, 2), node(2, 280, 3), node(2, 280, 4)};
  PacketState s;
  prepare_packets(run, s, PacketMode::kExport);
  EXPECT_EQ(names(s, PacketKind::kExport),
            (std::vector<std::string>{"0721051e.PKT", "0721051f.PKT", "07210520.PKT"}));
  EXPECT_EQ(names(s, PacketKind::kForward), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(s.day_code, "MO");
  for (const PacketSlot& slot : s.slots) EXPECT_FALSE(slot.export_open || slot.forward_open);

  const PacketHeader& h = s.header_template;
  EXPECT_EQ(h.year, 1994);
  // Months count from 0 in the header, so 2 is March.
  EXPECT_EQ(h.month, 2);
  EXPECT_EQ(h.day, 7);
  EXPECT_EQ(h.hour, 21);
  EXPECT_EQ(h.minute, 5);
  EXPECT_EQ(h.second, 30);
  EXPECT_EQ(h.packet_type, 2);
  EXPECT_EQ(h.orig_zone, 2);
}

TEST(PreparePackets, TossNamesAlternateAndKeepEightCharacters) {
  // From second 3, node k exports under 3 + 2k and forwards under 4 + 2k. Node 5 forwards under
  // 14, or 0e; the leading zero keeps the name at eight characters.
  fix_clock(kMon7th210530 - 27);  // second 3
  frame::Run run;
  base_config(run);
  for (int i = 0; i < 7; ++i) run.cfg.nodes.push_back(node(2, 280, static_cast<std::uint16_t>(i)));
  PacketState s;
  prepare_packets(run, s, PacketMode::kToss);
  EXPECT_EQ(s.slots[0].export_name, "07210503.PKT");
  EXPECT_EQ(s.slots[0].forward_name, "07210504.PKT");
  EXPECT_EQ(s.slots[5].forward_name, "0721050e.PKT");
  EXPECT_EQ(s.slots[6].export_name, "0721050f.PKT");
  EXPECT_EQ(s.slots[6].forward_name, "07210510.PKT");
}

TEST(PreparePackets, CounterWrapsAfterFf) {
  fix_clock(kMon7th210530 + 29);  // second 59
  frame::Run run;
  base_config(run);
  // A hundred nodes use 200 numbers from 59 on, enough to pass 255 but too few to repeat a name.
  // Node 98 exports under 59 + 196 = 255, and its forwarding number 256 becomes 00.
  for (int i = 0; i < 100; ++i)
    run.cfg.nodes.push_back(node(2, 280, static_cast<std::uint16_t>(i)));
  PacketState s;
  prepare_packets(run, s, PacketMode::kToss);
  // Node k: export 59 + 2k, forward 60 + 2k, modulo 256.
  EXPECT_EQ(s.slots[98].export_name, "072105ff.PKT");
  EXPECT_EQ(s.slots[98].forward_name, "07210500.PKT");
  EXPECT_EQ(s.slots[99].export_name, "07210501.PKT");
  for (const PacketSlot& slot : s.slots) EXPECT_EQ(slot.forward_name.size(), 12u);
}

TEST(SendingAddress, UseAkaPicksTheAkaAndFallsBackToTheMainAddress) {
  frame::Run run;
  base_config(run);
  config::NodeEntry plain = node(2, 280, 2);
  config::NodeEntry with_aka = node(2, 281, 5, 0, 2);
  // There is no AKA with number 7. The index is then -1, which origin_text_of accepts and answers
  // with the main tag. USE_AKA holds an AKA's number, not its position in the list.
  config::NodeEntry no_such_aka = node(2, 281, 6, 0, 7);
  EXPECT_EQ(sending_address(run.cfg, plain), run.cfg.origin);
  EXPECT_EQ(sending_address(run.cfg, with_aka), (config::FtnAddress{2, 281, 10, 0}));
  EXPECT_EQ(sending_address(run.cfg, no_such_aka), run.cfg.origin);
  EXPECT_EQ(sending_aka_index(run.cfg, no_such_aka), -1);
  EXPECT_EQ(origin_text_of(run.cfg, sending_aka_index(run.cfg, no_such_aka)), run.cfg.tag);
  EXPECT_EQ(domain_of(run.cfg, sending_aka_index(run.cfg, with_aka)), "akanet");
}

class PacketFiles : public ::testing::Test {
 protected:
  // The clock and the nodes must be set before prepare_packets, which takes the names from one and
  // the slots from the other. The three nodes send from the main address, from AKA 2, and from the
  // missing AKA 9.
  void SetUp() override {
    fix_clock(kMon7th210530);
    base_config(run);
    run.cfg.packet = scratch.config_dir("out");
    run.cfg.nodes = {node(2, 280, 2), node(1, 105, 42, 7, 2), node(2, 280, 3, 0, 9)};
    prepare_packets(run, state, PacketMode::kExport);
  }
  Scratch scratch;
  frame::Run run;
  PacketState state;
};

TEST_F(PacketFiles, HeaderCarriesEachNodesAddressesAndTheTerminatorEndsIt) {
  // Slot 0 stays closed, so the checks below also show that preparing a packet creates no file.
  open_packet(run, state, 1, PacketKind::kExport);
  open_packet(run, state, 2, PacketKind::kExport);
  EXPECT_TRUE(state.slots[1].export_open);
  EXPECT_FALSE(state.slots[0].export_open);
  // While written, the packets carry a name that no tosser or mailer takes.
  EXPECT_EQ(export_::testing::file_names(scratch.path("out")),
            (std::vector<std::string>{"0721051f.PKT.tmp", "07210520.PKT.tmp"}));
  end_packet(run, state, 1, PacketKind::kExport);
  end_packet(run, state, 2, PacketKind::kExport);
  end_packet(run, state, 2, PacketKind::kExport);  // a second end changes nothing
  end_packet(run, state, 0, PacketKind::kExport);  // a packet never opened is not made
  EXPECT_EQ(export_::testing::file_names(scratch.path("out")),
            (std::vector<std::string>{"0721051f.PKT", "07210520.PKT"}));

  auto aka_packet = read_bytes(scratch.path("out/0721051f.PKT"));
  // Without messages the file is just the header and the two zero bytes of the terminator.
  ASSERT_EQ(aka_packet.size(), kPacketHeaderSize + 2);
  EXPECT_EQ(aka_packet[kPacketHeaderSize], 0);
  EXPECT_EQ(aka_packet[kPacketHeaderSize + 1], 0);
  auto h = decode_packet_header(
      std::span<const std::uint8_t, kPacketHeaderSize>(aka_packet.data(), kPacketHeaderSize));
  // Sent from AKA 2 (2:281/10) to the point 1:105/42.7, whose point goes nowhere.
  EXPECT_EQ(h.orig_node, 10);
  EXPECT_EQ(h.orig_net, 281);
  EXPECT_EQ(h.orig_zone, 2);
  EXPECT_EQ(h.dest_node, 42);
  EXPECT_EQ(h.dest_net, 105);
  EXPECT_EQ(h.dest_zone, 1);
  EXPECT_EQ(h.year, 1994);
  EXPECT_EQ(h.second, 30);

  auto main_packet = read_bytes(scratch.path("out/07210520.PKT"));
  ASSERT_EQ(main_packet.size(), kPacketHeaderSize + 2);
  h = decode_packet_header(
      std::span<const std::uint8_t, kPacketHeaderSize>(main_packet.data(), kPacketHeaderSize));
  // USE_AKA 9 names no AKA: the main address.
  EXPECT_EQ(h.orig_node, 1);
  EXPECT_EQ(h.orig_net, 280);
  EXPECT_EQ(h.dest_node, 3);
}

// Every packet made for a node carries its PACKET_PASSWORD, upper case and
// NUL-padded; a node without one gets eight NULs, also when the packet made
// just before it (from the same header template) had one.
TEST(PacketPasswords, EachExportAndForwardingPacketCarriesItsNodesPassword) {
  fix_clock(kMon7th210530);
  Scratch scratch;
  frame::Run run;
  base_config(run);
  run.cfg.packet = scratch.config_dir("out");
  run.cfg.nodes = {node(2, 280, 2), node(2, 280, 3), node(2, 280, 4)};
  run.cfg.nodes[0].packet_password = "SeCr3t";
  run.cfg.nodes[2].packet_password = "abcdefgh";
  PacketState state;
  // Toss mode is needed here, since export mode gives no forwarding names.
  prepare_packets(run, state, PacketMode::kToss);
  // In both passes node 1, which has no password, directly follows node 0, which has one. A
  // password left in the shared template would show in node 1's packets.
  for (PacketKind kind : {PacketKind::kExport, PacketKind::kForward}) {
    for (int i = 0; i < 3; ++i) {
      open_packet(run, state, i, kind);
      end_packet(run, state, i, kind);
    }
  }
  const std::string none(8, '\0');
  const struct {
    const char* packet;
    std::string field;
  } cases[] = {
      {"0721051e.PKT", std::string("SECR3T\0\0", 8)},  // node 0, export
      {"0721051f.PKT", std::string("SECR3T\0\0", 8)},  // node 0, forwarding
      {"07210520.PKT", none},
      {"07210521.PKT", none},
      {"07210522.PKT", "ABCDEFGH"},  // all eight bytes, no NUL after them
      {"07210523.PKT", "ABCDEFGH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packet);
    auto bytes = read_bytes(scratch.path(std::string("out/") + c.packet));
    ASSERT_EQ(bytes.size(), kPacketHeaderSize + 2);
    // The password fills bytes 26 to 33 and byte 34 starts the origin zone, so an eight-character
    // password with an added NUL would damage the zone.
    EXPECT_EQ(std::string(bytes.begin() + 26, bytes.begin() + 34), c.field);
    EXPECT_EQ(bytes[34], 2) << "the origin zone follows the field untouched";
  }
}

TEST_F(PacketFiles, PacketThatCannotBeCreatedIsFatal) {
  // config_dir() creates the scratch folder but not missing/, so the file cannot be opened. In the
  // pattern below, the dot after "missing" matches the path separator.
  run.cfg.packet = scratch.config_dir() + "missing/";
  EXPECT_EXIT(open_packet(run, state, 0, PacketKind::kExport), ::testing::ExitedWithCode(1),
              "Cannot open .*missing.0721051e.PKT");
}

TEST_F(PacketFiles, FailedWriteNeverLeavesThePacketUnderItsFinalName) {
  open_packet(run, state, 0, PacketKind::kExport);
  state.slots[0].write_failed = true;  // as after a full disk
  // end_packet runs and exits in the child process, but the folder on disk is shared, so the
  // parent can check it afterwards. Empty means that the .tmp file is gone too, not just that the
  // final name is absent.
  EXPECT_EXIT(end_packet(run, state, 0, PacketKind::kExport), ::testing::ExitedWithCode(1),
              "Cannot write to .*0721051e.PKT");
  EXPECT_TRUE(export_::testing::file_names(scratch.path("out")).empty());
}

}  // namespace
}  // namespace marlvex::outbound
