/*
 * Runs the export scan on message bases written to a scratch directory, then checks packets, area
 * pointers, console and log. A test writes the base and sets the area's pointer. scan() then
 * prepares the packets, opens the base and scans one area, and exported() ends a node's packet and
 * parses it back. The fixture's run, packets and base are shared by these steps, so tests that
 * loop over cases set the pointer again before each scan. The last two tests call export_phase
 * instead, which goes through the areas and the netmail conference and bundles the packets.
 */
#include "export/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"
#include "host/file.h"
#include "msgbase/msg_base.h"

namespace marlvex::export_ {
namespace {

using namespace testing;

// The weekday matters: the bundles expected in the phase test end in .MO0, whose letters come from
// Monday.
constexpr std::time_t kMonday = 763074330;  // 1994-03-07 21:05:30 UTC

class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    fix_clock(kMonday);
    base_config(run);
    two_areas(run, scratch);
    run.cfg.packet = scratch.config_dir("out");
    run.cfg.mail = scratch.config_dir("mail");
    run.cfg.frontdoor = scratch.config_dir("fd");
    run.cfg.interface = config::Interface::kNone;
    // The lists hold area numbers counted from 1, so both nodes take areas[0] but only 2:281/5
    // takes areas[1].
    run.cfg.nodes = {node(2, 280, 2, 0, 0, {1}), node(2, 281, 5, 0, 2, {1, 2})};
  }

  std::filesystem::path msgs(const std::string& sub) { return scratch.path(sub + "/MSGS"); }

  // Opens area 0 from its pointer and scans it, as the export phase does.
  int scan(int area_index = 0) {
    // Tests that call export_phase directly have to make this call themselves.
    outbound::prepare_packets(run, packets, outbound::PacketMode::kExport);
    config::AreaEntry& area = run.cfg.areas[area_index];
    if (msgbase::open_msg_base(run, base, area_index, &area.export_pointer,
                               msgbase::BaseOpenMode::kRead) != 0)
      return -1;
    return scan_area(run, ctx, area_index);
  }

  // The first lines of the bodies of the messages in a node's packet.
  std::vector<std::string> exported(int node_index) {
    // The packet has to be ended before its file is parsed. A node that was sent nothing has no
    // open export slot and yields an empty list.
    outbound::end_packet(run, packets, node_index, outbound::PacketKind::kExport);
    std::vector<std::string> out;
    if (!packets.slots[node_index].export_open) return out;
    auto p = parse_packet(read_bytes(scratch.path("out/" + packets.slots[node_index].export_name)));
    for (const auto& m : p.messages) {
      // The body starts on the line after the MSGID line, so the start is two characters past the
      // first line break that follows MSGID.
      std::size_t start = m.text.find("\r\n", m.text.find("MSGID")) + 2;
      out.push_back(m.text.substr(start, m.text.find("\r\n", start) - start));
    }
    return out;
  }

  Scratch scratch;
  frame::Run run;
  outbound::PacketState packets;
  msgbase::MsgBase base;
  outbound::MsgFolder folder;
  // Works on the members above: scan_area reads the base that scan() opened, and exported() looks
  // at the slots the scan filled.
  ExportContext ctx{packets, base, folder, "", ""};
};

TEST_F(Scan, MaxMsgsLimitsTheRunAndThePointerMovesPastTheLastRead) {
  struct Case {
    std::int32_t pointer;
    std::uint16_t max_msgs;
    std::vector<std::string> exported;
    std::int32_t new_pointer;
  } cases[] = {
      {4, 3, {"Message 4", "Message 5", "Message 6"}, 7},
      {1, 0, {"Message 1"}, 2},  // the limit is tested after the message
      {8, 9999, {"Message 8", "Message 9", "Message 10"}, 11},
      {0, 2, {"Message 3", "Message 4"}, 5},  // raised to the low number 3
  };
  for (const Case& c : cases) {
    // Only the case with pointer 0 uses a base that starts at 3. Its scan begins at 3, stops after
    // two messages and leaves the pointer at 5.
    write_base(msgs("one"), c.pointer == 0 ? 3 : 1, 10, numbered(c.pointer == 0 ? 3 : 1, 10));
    run.cfg.areas[0].export_pointer = c.pointer;
    // The cases share one area, and the check below expects the count of this case alone.
    run.cfg.areas[0].exported_this_run = 0;
    run.cfg.max_msgs = c.max_msgs;
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(exported(0), c.exported) << c.pointer;
    EXPECT_EQ(run.cfg.areas[0].export_pointer, c.new_pointer) << c.pointer;
    EXPECT_EQ(run.cfg.areas[0].exported_this_run, c.exported.size()) << c.pointer;
    // scan_area closes both files itself, also when the message limit ends it early.
    EXPECT_FALSE(base.msgs.is_open() || base.index.is_open());
  }
}

TEST_F(Scan, IneligibleAndRefusedMessagesArePassedButNotCounted) {
  auto messages = numbered(1, 6);
  messages[1].active_flag = 0xE2;  // killed
  messages[2].echo_flag = ' ';     // not echomail
  messages[3].text = "Imported\xE3 * Origin: Far away (1:1/1)\xE3";
  // Erased last, so that the positions used above still match the message numbers. The index keeps
  // a place for number 5.
  messages.erase(messages.begin() + 4);  // number 5 has no message: entry 0
  write_base(msgs("one"), 1, 6, messages);
  struct Case {
    bool ignore_echo;
    std::vector<std::string> exported;
  } cases[] = {
      {true, {"Message 1", "Message 3", "Message 6"}},
      {false, {"Message 1", "Message 6"}},
  };
  // The flag only decides about message 3, which has no echo flag. Messages 2, 4 and 5 stay out in
  // both cases, yet the pointer passes them and ends at 6 + 1 = 7.
  for (const Case& c : cases) {
    run.cfg.ignore_echo = c.ignore_echo;
    run.cfg.areas[0].export_pointer = 1;
    run.cfg.areas[0].exported_this_run = 0;
    ASSERT_EQ(scan(), 0);
    EXPECT_EQ(exported(1), c.exported);
    EXPECT_EQ(run.cfg.areas[0].export_pointer, 7);
    EXPECT_EQ(run.cfg.areas[0].exported_this_run, c.exported.size());
  }
}

TEST_F(Scan, SeenByOfTheSelectedNodesAndOwnAddresses) {
  run.cfg.akas = {aka(1, {2, 280, 10, 0}, "Aka", "fidonet")};
  run.cfg.nodes = {node(2, 280, 2, 0, 0, {1}), node(2, 281, 5, 0, 0, {1}),
                   node(3, 999, 9, 0, 0, {2}), node(2, 105, 42, 0, 0, {1, 2})};
  write_base(msgs("one"), 1, 1, numbered(1, 1));
  ASSERT_EQ(scan(), 0);
  // Nets and nodes are in numeric order and a net is written once, so 280/1, 280/2 and 280/10
  // become "280/1 2 10". 3:999/9 is absent because it lists only area 2. The path below names the
  // main address alone, without the AKA.
  EXPECT_EQ(ctx.seen_by_text, "105/42 280/1 2 10 281/5");
  EXPECT_EQ(ctx.path_text, "280/1");
  EXPECT_TRUE(run.cfg.nodes[0].selected);
  EXPECT_FALSE(run.cfg.nodes[2].selected);
  EXPECT_FALSE(packets.slots[2].export_open);
  EXPECT_TRUE(packets.slots[3].export_open);
}

TEST_F(Scan, DamagedBasesAreNeverReadPastTheirEnd) {
  struct Case {
    const char* what;
    std::vector<TestMessage> messages;
    // Index entries added behind those of messages 1 to 3. They lie above the high number, so the
    // scan must not follow them.
    std::vector<std::int32_t> extra_entries;
    // Length the MSGS file is cut to, where 0 leaves it whole. The base header takes 128 bytes and
    // two messages of two blocks each reach 640, so a cut at 700 leaves 60 bytes of the third
    // header. That message cannot be read, and the pointer stays on it at 3.
    std::size_t cut_msgs_to;
    std::vector<std::string> exported;
    std::int32_t new_pointer;
  };
  auto zero_blocks = numbered(1, 3);
  zero_blocks[1].block_count = 0;  // no valid text length: skipped
  auto wrong_number = numbered(1, 3);
  wrong_number[1].number = 99999;  // counted by its place in the index
  // Keeps the message in the second index place although its header carries another number.
  wrong_number[1].indexed_as = 2;
  auto number_behind = numbered(1, 3);
  number_behind[2].number = 1;  // would move the pointer back
  number_behind[2].indexed_as = 3;
  auto long_claim = numbered(1, 3);
  // Unlike a cut header, a text that is too short is passed over: message 3 is not exported, but
  // the pointer still moves to 4.
  long_claim[2].block_count = 200;  // the last text would run past the file
  const Case cases[] = {
      {"block count 0", zero_blocks, {}, 0, {"Message 1", "Message 3"}, 4},
      {"number out of range", wrong_number, {}, 0, {"Message 1", "Message 2", "Message 3"}, 4},
      {"number behind its entry", number_behind, {}, 0, {"Message 1", "Message 2", "Message 3"}, 4},
      {"text shorter than claimed", long_claim, {}, 0, {"Message 1", "Message 2"}, 4},
      {"file cut inside a header", numbered(1, 3), {}, 128 * 5 + 60, {"Message 1", "Message 2"}, 3},
      {"index longer than high",
       numbered(1, 3),
       {2, 4, 1000},
       0,
       {"Message 1", "Message 2", "Message 3"},
       4},
  };
  for (const Case& c : cases) {
    auto messages = c.messages;
    write_base(msgs("one"), 1, 3, messages, c.extra_entries, c.cut_msgs_to);
    run.cfg.areas[0].export_pointer = 1;
    run.cfg.areas[0].exported_this_run = 0;
    ASSERT_EQ(scan(), 0) << c.what;
    EXPECT_EQ(exported(0), c.exported) << c.what;
    EXPECT_EQ(run.cfg.areas[0].export_pointer, c.new_pointer) << c.what;
  }
}

TEST_F(Scan, IndexPastTheEndOfTheBaseEndsTheScan) {
  write_base(msgs("one"), 1, 3, numbered(1, 3));
  // Entry 2 names a block far past the end of the MSGS file.
  std::vector<std::uint8_t> ndx = read_bytes(msgs("one").string() + ".NDX");
  auto far = msgbase::long_to_mbf(5000);
  // Each entry takes four bytes, so the second one starts at byte 4.
  std::copy(far.begin(), far.end(), ndx.begin() + 4);
  // The temporary stream is closed at the end of the statement, so the changed index is on disk
  // before the scan opens it.
  std::ofstream(msgs("one").string() + ".NDX", std::ios::binary)
      .write(reinterpret_cast<const char*>(ndx.data()), static_cast<std::streamsize>(ndx.size()));
  run.cfg.areas[0].export_pointer = 1;
  ASSERT_EQ(scan(), 0);
  EXPECT_EQ(exported(0), (std::vector<std::string>{"Message 1"}));
  // The pointer stays on the entry that could not be read, although the high number is 3.
  EXPECT_EQ(run.cfg.areas[0].export_pointer, 2);
}

TEST_F(Scan, NoSelectedNodesClosesTheBaseAndReturnsOne) {
  run.cfg.nodes = {node(2, 280, 2, 0, 0, {7})};
  write_base(msgs("one"), 5, 6, numbered(5, 6));
  run.cfg.areas[0].export_pointer = 0;
  ::testing::internal::CaptureStdout();
  // The result 1 differs from 0 for a finished scan and from the -1 that scan() gives when the
  // base does not open.
  EXPECT_EQ(scan(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No selected nodes");
  EXPECT_FALSE(base.msgs.is_open() || base.index.is_open());
}

TEST_F(Scan, ConsoleAndLogWithoutTerminal) {
  run.out.log = host::File::open(scratch.path("MARLVEX.LOG").string(), "a");
  write_base(msgs("one"), 1, 3, numbered(1, 3));
  run.cfg.areas[0].export_pointer = 1;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(scan(), 0);
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, " 2:280/2  2:281/5  ->         3 ");  // the count once, no cursor moves
  // Closed first so that buffered text reaches the file before it is read. The area number in the
  // log counts from 1.
  run.out.log.close();
  auto log = read_bytes(scratch.path("MARLVEX.LOG"));
  EXPECT_EQ(std::string(log.begin(), log.end()), "\r\n             Export (1):    3 ");
}

// An archiver stand-in for the bundling at the end of the phase: it moves the
// packet to the bundle's name, so the bundle is the packet itself.
std::string write_mover(const Scratch& scratch) {
  std::filesystem::path p = scratch.path("mover.sh");
  // The third argument is the packet and the second the bundle; the first is ignored. The stream
  // closes here, before the script is made executable and run.
  std::ofstream(p) << "#!/bin/sh\nmv \"$3\" \"$2\"\n";
  ::chmod(p.c_str(), 0755);
  return p.string();
}

TEST_F(Scan, ExportPhaseAcrossTwoAreasAndTheNetmailConference) {
  run.cfg.zip = write_mover(scratch);
  write_base(msgs("one"), 1, 2, numbered(1, 2));
  auto two = numbered(1, 3);
  write_base(msgs("two"), 1, 3, two);
  TestMessage netmail;
  netmail.number = 1;
  // The address in the first line names the destination. This message leaves as a .msg file in the
  // mail directory, so it adds nothing to the packets counted below.
  netmail.text = "(2:280/2)\xE3Hi there\xE3";
  write_base(scratch.path("netmail/MATRIX"), 1, 1, {netmail});
  run.cfg.areas[1].export_pointer = 3;  // only message 3 is new

  outbound::prepare_packets(run, packets, outbound::PacketMode::kExport);
  ::testing::internal::CaptureStdout();
  export_phase(run, ctx);
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.find('\x1b'), std::string::npos);
  EXPECT_NE(console.find("AREA.ONE            :  2:280/2  2:281/5  ->         2 \n"),
            std::string::npos)
      << console;

  // Bundles for 2:280/2 from the main address and 2:281/5 from 2:281/10.
  EXPECT_EQ(file_names(scratch.path("out")),
            (std::vector<std::string>{"00000005.MO0", "0000ffff.MO0"}));
  // The names are the differences of net and node, sender minus receiver, as four hex digits each.
  // From 280/1 to 280/2 that is 0 and -1, giving 0000ffff; from 281/10 to 281/5 it is 0 and 5,
  // giving 00000005.
  ParsedPacket a = parse_packet(read_bytes(scratch.path("out/0000ffff.MO0")));
  ParsedPacket b = parse_packet(read_bytes(scratch.path("out/00000005.MO0")));
  EXPECT_TRUE(a.terminated && b.terminated);
  EXPECT_EQ(a.header.dest_node, 2);
  EXPECT_EQ(b.header.orig_node, 10);
  EXPECT_EQ(b.header.orig_net, 281);
  // 2:280/2 gets both messages of area one. 2:281/5 gets the same two and then message 3 of area
  // two, in one packet.
  ASSERT_EQ(a.messages.size(), 2u);
  ASSERT_EQ(b.messages.size(), 3u);
  for (const auto& m : a.messages) EXPECT_EQ(m.text.rfind("AREA:AREA.ONE\r\n", 0), 0u);
  EXPECT_EQ(b.messages[2].text.rfind("AREA:AREA.TWO\r\n", 0), 0u);
  EXPECT_NE(b.messages[2].text.find("\r\nMessage 3\r\n"), std::string::npos);
  // Area two is carried by one node only: its SEEN-BY has that node and ours.
  EXPECT_NE(b.messages[2].text.find("SEEN-BY: 280/1 281/5 10\r\n"), std::string::npos);

  // Each pointer ends one past the last message read: 2 + 1, 3 + 1 and, for netmail, 1 + 1.
  EXPECT_EQ(run.cfg.areas[0].export_pointer, 3);
  EXPECT_EQ(run.cfg.areas[1].export_pointer, 4);
  EXPECT_EQ(run.cfg.areas[2].export_pointer, 2);
  EXPECT_EQ(run.cfg.areas[0].exported_this_run, 2);
  EXPECT_EQ(run.cfg.areas[1].exported_this_run, 1);
  EXPECT_EQ(run.cfg.areas[2].exported_this_run, 0);  // netmail is not counted
  EXPECT_EQ(file_names(scratch.path("mail")), (std::vector<std::string>{"2.msg"}));
}

TEST_F(Scan, ExportPhaseKeepsPointersOfAreasWithNothingToDo) {
  run.cfg.nodes = {node(2, 280, 2, 0, 0, {2})};
  write_base(msgs("one"), 1, 10, numbered(1, 10));
  write_base(msgs("two"), 5, 6, numbered(5, 6));
  // The node's list below leaves out this area too, but the console shows no "No selected nodes"
  // for it: having nothing new is found before nodes are selected.
  run.cfg.areas[0].export_pointer = 11;  // above high: nothing new
  run.cfg.nodes[0].area_list = {9};      // nobody carries area two
  run.cfg.areas[1].export_pointer = 0;   // below low
  run.cfg.areas[2].base_dir.clear();     // no NET_MAIL directory
  outbound::prepare_packets(run, packets, outbound::PacketMode::kExport);
  ::testing::internal::CaptureStdout();
  export_phase(run, ctx);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "AREA.ONE            : \n"
            "AREA.TWO            : No selected nodes\n"
            "NET_MAIL            :   NoMail parameter\n");
  EXPECT_EQ(run.cfg.areas[0].export_pointer, 11);
  EXPECT_EQ(run.cfg.areas[1].export_pointer, 0);  // a node added later gets the base from low
  // Without a message to send, the phase leaves neither a packet nor a bundle behind.
  EXPECT_TRUE(file_names(scratch.path("out")).empty());
}

}  // namespace
}  // namespace marlvex::export_
