// Forwarding under TOSS: which links get a copy of a tossed echomail message,
// and the exact bytes of the copies in their forwarding packets.
#include "import/forward.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "import/install.h"
#include "import/tosser.h"
#include "msgbase/append.h"
#include "netmail/special_base.h"

namespace marlvex::import {
namespace {

using testing::echomail;
using testing::Install;
using testing::le16;
using testing::packet_header;
using testing::packet_header_2plus;
using testing::packet_of;
using testing::read_bytes;
using testing::stored_text;
using testing::TestMessage;
using testing::write_bytes;

// The byte the area base is expected to hold where the tossed text had the CR of its last line: a
// message "Hello\r" is compared with "Hello" plus this byte, while its forwarded copy keeps the
// CR.
constexpr char E3 = '\xE3';

config::NodeEntry link(config::FtnAddress a, std::vector<std::uint16_t> areas,
                       std::uint8_t use_aka = 0) {
  config::NodeEntry n;
  n.address = a;
  n.area_list = std::move(areas);
  // The count comes from n.area_list because areas was moved from on the line above and its size
  // can no longer be relied on.
  n.area_count = static_cast<std::uint16_t>(n.area_list.size());
  n.use_aka = use_aka;
  return n;
}

// The link the packets come from, carrying no area.
const config::NodeEntry kSender = link({2, 100, 2, 0}, {});

TestMessage message(const std::string& text) {
  TestMessage m;
  m.orig_net = 100;
  m.orig_node = 2;
  m.dest_net = 100;
  m.dest_node = 9;
  m.text = text;
  return m;
}

// One forwarded message as it stands in a forwarding packet.
struct Copy {
  outbound::PackedMessage header;
  std::string fixed;  // the 14 bytes of the fixed part
  std::string body;   // from "AREA:" up to the NUL that ends the message
};

// The messages of a packet; fails the test when the packet does not end with
// its terminator right after the last one.
std::vector<Copy> copies_of(const std::string& packet) {
  std::vector<Copy> out;
  std::size_t pos = outbound::kPacketHeaderSize;
  auto bytes = [&](std::size_t from) {
    return util::Bytes(reinterpret_cast<const std::uint8_t*>(packet.data()) + from,
                       packet.size() - from);
  };
  // A message starts with the word 2, so its first byte is not NUL and two NULs at pos can be
  // taken for the terminator. Running out of bytes also ends the loop; pos + 2 then exceeds the
  // size and the check after the loop fails the test.
  while (pos + 2 <= packet.size() && !(packet[pos] == 0 && packet[pos + 1] == 0)) {
    std::size_t used = 0;
    auto h = outbound::decode_packed_message(bytes(pos), &used);
    if (!h) {
      ADD_FAILURE() << "no packed message at " << pos;
      return out;
    }
    // The search starts behind the decoded header, because the fixed part holds zero bytes and the
    // date, the names and the subject each end in a NUL of their own.
    std::size_t end = packet.find('\0', pos + used);
    if (end == std::string::npos) {
      ADD_FAILURE() << "message without its NUL";
      return out;
    }
    out.push_back({*h, packet.substr(pos, 14), packet.substr(pos + used, end - pos - used)});
    pos = end + 1;
  }
  EXPECT_EQ(pos + 2, packet.size()) << "the terminator ends the packet";
  return out;
}

// A hub 2:100/9 with the AKA 2:101/7 and the links 2:100/2 and 2:100/4, both
// carrying ECHO1 (area 1); DUPES is area 2, TRANSIT (no base) area 3.
struct Hub {
  Install in;
  // packets must be declared before forward, which is constructed from it; toss() later looks in
  // the same object for the packets that the forwarding opened.
  outbound::PacketState packets;
  ForwardCopies forward{packets};
  std::string out;  // standard output of the toss

  Hub() {
    config::Config& cfg = in.run.cfg;
    cfg.origin = {2, 100, 9, 0};
    cfg.akas[0].address = {2, 101, 7, 0};
    cfg.nodes = {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})};
    for (int i = 0; i < 3; ++i) cfg.areas[i].number = static_cast<std::int16_t>(i + 1);
    std::filesystem::create_directories(in.d / "out");
    cfg.packet = in.d / "out\\";
  }

  std::string header = packet_header(2, 100, 2);  // the packet's sender

  // Tosses one packet (from 2:100/2 unless header says otherwise) and ends the forwarding packets: the bytes
  // of each node's forwarding packet, "" for a node that got none.
  std::vector<std::string> toss(const std::vector<TestMessage>& messages,
                                TossMode mode = TossMode::kToss) {
    // Needs the final node list, since the result below pairs slot i with node i; tests therefore
    // replace cfg.nodes before they call toss(). It runs on every call, which lets one Hub toss
    // several packets in turn.
    outbound::prepare_packets(in.run, packets, outbound::PacketMode::kToss);
    write_bytes(in.d / "work/0001.PKT", packet_of(messages, header));
    ImportState state(in.run);
    state.forwarder = &forward;
    find_packets(in.run.cfg.work, state.packets);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    toss_packet(in.run, state, 0, mode, in.run.cfg.work);
    end_counter_line(in.run, state);
    msgbase::close_area_base(in.run, state.base);
    netmail::close_special_base(in.run, state.special);
    std::string err = ::testing::internal::GetCapturedStderr();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    std::vector<std::string> result;
    for (int i = 0; i < in.run.cfg.node_count(); ++i) {
      const outbound::PacketSlot& slot = packets.slots[i];
      // A node without a packet still gets an entry, so that result[i] belongs to node i in the
      // order of cfg.nodes.
      if (!slot.forward_open) {
        result.emplace_back();
        continue;
      }
      // The packet is ended before it is read, as copies_of expects the two terminating NULs as
      // its last bytes. The file name is taken from the slot afterwards, so end_packet has to
      // leave forward_name in place.
      outbound::end_packet(in.run, packets, i, outbound::PacketKind::kForward);
      result.push_back(read_bytes(in.d / ("out/" + slot.forward_name)));
    }
    return result;
  }

  // The bodies of each node's copies.
  std::vector<std::vector<std::string>> bodies(const std::vector<TestMessage>& messages,
                                               TossMode mode = TossMode::kToss) {
    std::vector<std::vector<std::string>> result;
    for (const std::string& packet : toss(messages, mode)) {
      result.emplace_back();
      // An empty string must not reach copies_of: its position starts behind the packet header, so
      // its closing check would fail for a node that simply got nothing.
      if (packet.empty()) continue;
      for (const Copy& c : copies_of(packet)) result.back().push_back(c.body);
    }
    return result;
  }
};

// The SEEN-BY 100/1 2 3 takes 100/2 off; 100/4 remains and is added together with the AKA 101/7.
// The main address 100/9 goes into the PATH, which grows from 100/1 to 100/1 9, and not into the
// SEEN-BY.
TEST(Forward, WorkedExampleByteForByte) {
  Hub hub;
  TestMessage m = message(
      echomail("ECHO1", "\x01MSGID: 100/1 1\rHello\rSEEN-BY: 100/1 2 3\r\x01PATH: 100/1\r"));
  auto packets = hub.toss({m});
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], "") << "100/2 is in the SEEN-BY";

  // The seven words give type 2, from node 9 to node 4, both in net 100, and zeros for the
  // attribute and the last word. Of the three closing NULs the first ends the text and the other
  // two are the packet's terminator.
  std::string expected = le16(2) + le16(9) + le16(4) + le16(100) + le16(100) + le16(0) + le16(0) +
                         "07 Mar 94  09:05:11" + '\0' + "All" + '\0' + "Joe Sender" + '\0' +
                         "Test" + '\0' + "AREA:ECHO1\r\x01MSGID: 100/1 1\rHello\r" +
                         "SEEN-BY: 100/1 2 3 4 101/7\r\n" + "\x01PATH: 100/1 9\r\n\r\n" + '\0' +
                         '\0' + '\0';
  // Stops the test here on a short packet: substr would throw for a start beyond the end, and the
  // copy into hb below would read past it.
  ASSERT_GT(packets[1].size(), outbound::kPacketHeaderSize);
  EXPECT_EQ(packets[1].substr(outbound::kPacketHeaderSize), expected);

  std::array<std::uint8_t, outbound::kPacketHeaderSize> hb{};
  std::copy_n(packets[1].begin(), hb.size(), hb.begin());
  outbound::PacketHeader h = outbound::decode_packet_header(hb);
  EXPECT_EQ(h.orig_zone, 2);
  EXPECT_EQ(h.orig_net, 100);
  EXPECT_EQ(h.orig_node, 9);
  EXPECT_EQ(h.dest_zone, 2);
  EXPECT_EQ(h.dest_net, 100);
  EXPECT_EQ(h.dest_node, 4);
  EXPECT_EQ(h.packet_type, 2);

  // The message itself is stored too, without its SEEN-BY and PATH lines.
  EXPECT_EQ(hub.in.texts("echo1/MSGS"),
            std::vector<std::string>{stored_text("Hello" + std::string(1, E3))});
}

// A SEEN-BY entry takes at most one link off: with 1:100/4 and 2:100/4 and an incoming 100/4, the
// second link stays, gets its copy and adds its own entry, giving 100/4 4. The sender's link gets
// no copy, yet its address is added when it carries the area: without a SEEN-BY the result is
// 100/2 4 101/7, but 100/4 101/7 where the sender is kSender.
TEST(Forward, CopiesForEachLink) {
  using Bodies = std::vector<std::vector<std::string>>;
  const std::string end = "\r\n\r\n";
  // The wrap cases show where a line breaks. After its label the SEEN-BY line holds 100/2 4 and
  // twelve four-digit nodes, 67 characters, and 1012 would make 72. The PATH line stops at 63,
  // where 1012 would make 68. The next line repeats the label and the net.
  struct Case {
    const char* what;
    std::vector<config::NodeEntry> links;
    std::string tag;
    // An LF after body text is kept, so "Hi\r\n" stays as it is, while the LF after the MSGID in
    // the kludge case is dropped. A text without a line end gets a CR, since the SEEN-BY has to
    // start on a line of its own.
    std::string text;  // after the AREA line
    Bodies bodies;     // per link
  } cases[] = {
      {"a point link gets its copy although its net/node is in the SEEN-BY",
       {link({2, 100, 2, 5}, {1}), link({2, 100, 4, 0}, {1})},
       "ECHO1",
       "Hi\rSEEN-BY: 100/1 2 3\r\x01PATH: 100/1\r",
       {{"AREA:ECHO1\rHi\rSEEN-BY: 100/1 2 2 3 4 101/7\r\n\x01PATH: 100/1 9" + end},
        {"AREA:ECHO1\rHi\rSEEN-BY: 100/1 2 2 3 4 101/7\r\n\x01PATH: 100/1 9" + end}}},
      {"no SEEN-BY: every link but the sender, and a line end before the SEEN-BY line",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "ECHO1",
       "Hi\r\x01PATH: 100/1\r",
       {{}, {"AREA:ECHO1\rHi\rSEEN-BY: 100/2 4 101/7\r\n\x01PATH: 100/1 9" + end}}},
      {"neither SEEN-BY nor PATH: the sender still gets nothing back",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "ECHO1",
       "Hi\r\n",
       {{}, {"AREA:ECHO1\rHi\r\nSEEN-BY: 100/2 4 101/7\r\n\x01PATH: 100/9" + end}}},
      {"a text without a line end at all",
       {link({2, 100, 4, 0}, {1}), kSender},
       "ECHO1",
       "Hi",
       {{"AREA:ECHO1\rHi\rSEEN-BY: 100/4 101/7\r\n\x01PATH: 100/9" + end}, {}}},
      {"SEEN-BY and PATH lines over two lines each, with CR LF",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "ECHO1",
       "Hi\r\nSEEN-BY: 100/1 2\r\nSEEN-BY: 101/3\r\n\x01PATH: 100/1\r\n\x01PATH: 101/3\r\n",
       {{}, {"AREA:ECHO1\rHi\r\nSEEN-BY: 100/1 2 4 101/3 7\r\n\x01PATH: 100/1 101/3 100/9" + end}}},
      {"an AKA already in the SEEN-BY is not added again",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "ECHO1",
       "Hi\rSEEN-BY: 100/1 101/7\r",
       {{}, {"AREA:ECHO1\rHi\rSEEN-BY: 100/1 2 4 101/7\r\n\x01PATH: 100/9" + end}}},
      {"every link has seen it",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "ECHO1",
       "Hi\rSEEN-BY: 100/2 4\r",
       {{}, {}}},
      {"a link of another zone with the same net/node: only the first is taken off",
       {link({1, 100, 4, 0}, {1}), link({2, 100, 4, 0}, {1}), kSender},
       "ECHO1",
       "Hi\rSEEN-BY: 100/4\r",
       {{}, {"AREA:ECHO1\rHi\rSEEN-BY: 100/4 4 101/7\r\n\x01PATH: 100/9" + end}, {}}},
      {"a long merged SEEN-BY wraps and its next line starts with the net",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "ECHO1",
       "Hi\rSEEN-BY: 100/2 1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 1011 1012 1013"
       " 1014 1015\r",
       {{},
        {"AREA:ECHO1\rHi\rSEEN-BY: 100/2 4 1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 "
         "1010 1011\r\nSEEN-BY: 100/1012 1013 1014 1015 101/7\r\n\x01PATH: 100/9" +
         end}}},
      {"a long PATH wraps",
       {link({2, 100, 4, 0}, {1}), kSender},
       "ECHO1",
       "Hi\rSEEN-BY: 100/1\r\x01PATH: 100/1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 "
       "1010 1011 1012 1013 1014 1015\r",
       {{"AREA:ECHO1\rHi\rSEEN-BY: 100/1 4 101/7\r\n\x01PATH: 100/1000 1001 1002 1003 1004 "
         "1005 1006 1007 1008 1009 1010 1011\r\n\x01PATH: 100/1012 1013 1014 1015 9" +
         end},
        {}}},
      {"kludges are kept for the copies",
       {link({2, 100, 4, 0}, {1}), kSender},
       "ECHO1",
       "\x01MSGID: 1:2/3 4\r\n\x01REPLY: 5\rBody\r",
       {{"AREA:ECHO1\r\x01MSGID: 1:2/3 4\r\x01REPLY: 5\rBody\rSEEN-BY: 100/4 101/7\r\n"
         "\x01PATH: 100/9" +
         end},
        {}}},
      {"an area without base is forwarded",
       {link({2, 100, 2, 0}, {3}), link({2, 100, 4, 0}, {3})},
       "TRANSIT",
       "Hi\rSEEN-BY: 100/2\r",
       {{}, {"AREA:TRANSIT\rHi\rSEEN-BY: 100/2 4 101/7\r\n\x01PATH: 100/9" + end}}},
      {"an unknown area forwards nothing",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "NOWHERE",
       "Hi\r",
       {{}, {}}},
      {"an area no link carries forwards nothing",
       {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1})},
       "DUPES",
       "Hi\r",
       {{}, {}}},
      {"the tag must match exactly",
       {link({2, 100, 4, 0}, {1}), kSender},
       "echo1",
       "Hi\r",
       {{}, {}}},
  };
  for (const auto& c : cases) {
    Hub hub;
    // The links are replaced before bodies() prepares the packet slots, and a fresh Hub per case
    // keeps the stored messages and packets of one case out of the next.
    hub.in.run.cfg.nodes = c.links;
    EXPECT_EQ(hub.bodies({message(echomail(c.tag, c.text))}), c.bodies) << c.what;
  }
}

// A point cannot show itself in SEEN-BY: only the packet's origin keeps its
// own messages from coming back to it. A plain type-2 header names no point,
// so there only the node is the sender.
TEST(Forward, TheSenderNeverGetsItsOwnMessageBack) {
  const std::string end = "\r\n\r\n";
  // Both cases expect the same body. The incoming 100/4 takes off the link 2:100/4 and each point
  // link adds its 100/4, which makes 100/4 4 4; the first point's entry is there even when it sent
  // the packet and gets no copy.
  const std::string body = "AREA:ECHO1\rHi\rSEEN-BY: 100/4 4 4 101/7\r\n\x01PATH: 100/9" + end;
  struct Case {
    const char* what;
    std::string header;
    std::vector<std::vector<std::string>> bodies;  // 2:100/4.5, 2:100/4.6, 2:100/4
  } cases[] = {
      {"a point's type 2+ packet", packet_header_2plus(2, 100, 4, 5), {{}, {body}, {}}},
      {"its boss's plain packet", packet_header(2, 100, 4), {{body}, {body}, {}}},
  };
  for (const auto& c : cases) {
    Hub hub;
    hub.in.run.cfg.nodes = {link({2, 100, 4, 5}, {1}), link({2, 100, 4, 6}, {1}),
                            link({2, 100, 4, 0}, {1})};
    hub.header = c.header;
    EXPECT_EQ(hub.bodies({message(echomail("ECHO1", "Hi\rSEEN-BY: 100/4\r"))}), c.bodies)
        << c.what;
  }
}

// A message that its DUPE area has already is not forwarded again: its
// copies, written before the duplicate check, are taken back out of the
// forwarding packets, and a packet made for them alone goes with them.
TEST(Forward, ADuplicateIsNotForwardedAgain) {
  Hub hub;
  // The second link carries both areas, DUPES as number 2, so a copy that is withdrawn and copies
  // that stay share a single forwarding packet.
  hub.in.run.cfg.nodes = {kSender, link({2, 100, 4, 0}, {1, 2})};
  const TestMessage dupe = message(echomail("DUPES", "\x01MSGID: 100/2 1\rFirst\r"));
  const TestMessage other = message(echomail("ECHO1", "Other\r"));
  const std::string path = "\x01PATH: 100/9\r\n\r\n";
  EXPECT_EQ(hub.bodies({dupe, other, dupe}),
            (std::vector<std::vector<std::string>>{
                {},
                {"AREA:DUPES\r\x01MSGID: 100/2 1\rFirst\rSEEN-BY: 100/4 101/7\r\n" + path,
                 "AREA:ECHO1\rOther\rSEEN-BY: 100/4 101/7\r\n" + path}}));
  EXPECT_EQ(hub.in.run.totals.forwarded, 2);
  // The only message is a duplicate, so the packet opened for it is withdrawn and its slot is no
  // longer open. The total staying at 2 shows that a withdrawn copy is not counted.
  EXPECT_EQ(hub.toss({dupe}), (std::vector<std::string>{"", ""})) << "a later packet";
  EXPECT_EQ(hub.in.run.totals.forwarded, 2);
  EXPECT_EQ(hub.in.texts("dupes/MSGS").size(), 1u);
  EXPECT_EQ(hub.in.texts("lost/LOST").size(), 2u) << "kept as duplicates";
  for (const auto& e : std::filesystem::directory_iterator(hub.in.d / "out"))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " is left of a withdrawn packet";
}

TEST(Forward, TheAreaLookupFollowsTheTagFromMessageToMessage) {
  Hub hub;
  hub.in.run.cfg.nodes = {link({2, 100, 2, 0}, {1}), link({2, 100, 4, 0}, {1, 3})};
  // The order covers a known tag after a known one, an unknown tag twice in a row, and the way
  // back to a known one. 100/2 does not carry TRANSIT and is missing from that SEEN-BY; for "Five"
  // it is added although it gets no copy.
  auto bodies =
      hub.bodies({message(echomail("ECHO1", "One\rSEEN-BY: 100/2\r")),
                  message(echomail("TRANSIT", "Two\r")), message(echomail("NOWHERE", "Three\r")),
                  message(echomail("NOWHERE", "Four\r")), message(echomail("ECHO1", "Five\r"))});
  const std::string path = "\x01PATH: 100/9\r\n\r\n";
  // 100/2 sent the packet: it never gets a message back.
  EXPECT_EQ(bodies, (std::vector<std::vector<std::string>>{
                        {},
                        {"AREA:ECHO1\rOne\rSEEN-BY: 100/2 4 101/7\r\n" + path,
                         "AREA:TRANSIT\rTwo\rSEEN-BY: 100/4 101/7\r\n" + path,
                         "AREA:ECHO1\rFive\rSEEN-BY: 100/2 4 101/7\r\n" + path}}));
}

TEST(Forward, HeaderOfTheCopies) {
  Hub hub;
  config::Config& cfg = hub.in.run.cfg;
  config::AkaEntry second;
  second.address = {3, 633, 2, 0};
  second.number = 2;
  cfg.akas.push_back(second);
  // USE_AKA 2 sends from 3:633/2; USE_AKA 5 names no AKA: the main address.
  // The packet comes from 100/2, which does not carry the area.
  cfg.nodes = {link({2, 100, 4, 0}, {1}, 2), link({2, 100, 6, 0}, {1}, 5),
               link({2, 100, 2, 0}, {})};
  TestMessage m = message(echomail("ECHO1", "Hi\r"));
  m.attribute = 0x0101;
  // Read as 36 characters, written as 35; the names go on as they came in,
  // high bytes included, while the base keeps them in upper case.
  m.to = "\x8Estr\x94m van der Ber" + std::string(18, 'g');
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow it,
  // and b and e are hex digits; in one piece it would not be the byte 0x81 followed by "ber".
  m.from =
      "Mixed Case \x81"
      "ber";
  m.subject = "Subject Case Kept";
  m.date = "07 Mar 94   9:05:07";
  auto packets = hub.toss({m});
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[2], "");

  struct Expect {
    std::uint16_t zone, net, node;
  } from[] = {{3, 633, 2}, {2, 100, 9}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(packets[i].empty());
    std::array<std::uint8_t, outbound::kPacketHeaderSize> hb{};
    std::copy_n(packets[i].begin(), hb.size(), hb.begin());
    outbound::PacketHeader h = outbound::decode_packet_header(hb);
    EXPECT_EQ(h.orig_zone, from[i].zone);
    EXPECT_EQ(h.orig_net, from[i].net);
    EXPECT_EQ(h.orig_node, from[i].node);
    EXPECT_EQ(h.dest_node, i == 0 ? 4 : 6);

    auto copies = copies_of(packets[i]);
    ASSERT_EQ(copies.size(), 1u);
    std::uint16_t dest = i == 0 ? 4 : 6;
    EXPECT_EQ(copies[0].fixed, le16(2) + le16(from[i].node) + le16(dest) + le16(from[i].net) +
                                   le16(100) + le16(0x0101) + le16(0));
    EXPECT_EQ(copies[0].header.date, "07 Mar 94   9:05:07");
    EXPECT_EQ(copies[0].header.to, m.to.substr(0, 35));
    EXPECT_EQ(copies[0].header.from,
              "Mixed Case \x81"
              "ber");
    EXPECT_EQ(copies[0].header.subject, "Subject Case Kept");
  }
  auto stored = hub.in.base("echo1/MSGS");
  ASSERT_EQ(stored.size(), 1u);
  // The base field is 25 characters wide: the first 18 characters of the name and 7 of its 18 g
  // fit, and the sender's name of 15 characters is filled up with 10 blanks. The bytes \x94 and
  // \x81 are not changed by the upper casing.
  EXPECT_EQ(stored[0].header.to, "\x8ESTR\x94M VAN DER BER" + std::string(7, 'G'));
  EXPECT_EQ(stored[0].header.from,
            "MIXED CASE \x81"
            "BER" +
                std::string(10, ' '));
  // The SEEN-BY lists both AKAs whichever one sends.
  EXPECT_EQ(copies_of(packets[0])[0].body,
            "AREA:ECHO1\rHi\rSEEN-BY: 100/4 6 101/7 633/2\r\n\x01PATH: 100/9\r\n\r\n");
}

TEST(Forward, PathHoldingTheMainAddress) {
  Hub hub;
  auto bodies =
      hub.bodies({message(echomail("ECHO1", "Looped\rSEEN-BY: 100/2\r\x01PATH: 100/9 2\r")),
                  message(echomail("ECHO1", "Via AKA\rSEEN-BY: 100/2\r\x01PATH: 101/7\r"))});
  // Forwarded all the same, without adding the main address a second time;
  // only the message that never passed here is stored.
  EXPECT_EQ(bodies[1],
            (std::vector<std::string>{
                "AREA:ECHO1\rLooped\rSEEN-BY: 100/2 4 101/7\r\n\x01PATH: 100/9 2\r\n\r\n",
                "AREA:ECHO1\rVia AKA\rSEEN-BY: 100/2 4 101/7\r\n"
                "\x01PATH: 101/7 100/9\r\n\r\n"}));
  // Only the main address in the PATH keeps a message out of the base. The AKA 101/7 does not
  // count, so "Via AKA" is stored and its copy still gets 100/9 added.
  EXPECT_EQ(hub.in.texts("echo1/MSGS"),
            std::vector<std::string>{stored_text("Via AKA" + std::string(1, E3))});
}

TEST(Forward, ImportAndNetmailForwardNothing) {
  {
    Hub hub;
    // toss() sets the forwarder in this mode too, so the mode alone must keep copies from being
    // made.
    auto packets = hub.toss({message(echomail("ECHO1", "Hi\r"))}, TossMode::kImport);
    EXPECT_EQ(packets, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(hub.in.texts("echo1/MSGS").size(), 1u) << "stored all the same";
  }
  {
    Hub hub;
    TestMessage net = message("Hello sysop\rSEEN-BY: 100/1\r");
    net.to = "Sysop";
    auto packets = hub.toss({net});
    EXPECT_EQ(packets, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(hub.in.texts("netmail/MATRIX").size(), 1u);
  }
}

TEST(Forward, SeenByAndPathOfAnyLength) {
  // Thousands of entries over many lines, a run of digits far longer than any
  // address, and a PATH of thousands of entries: nothing is lost or cut.
  std::string seen_by;
  int count = 0;
  for (int net = 300; net < 1800; ++net) {
    seen_by += "SEEN-BY: " + std::to_string(net) + "/1 2\r";
    count += 2;
  }
  std::string path;
  for (int net = 300; net < 1300; ++net) path += "\x01PATH: " + std::to_string(net) + "/1\r";
  std::string digits(10000, '7');
  Hub hub;
  auto packets = hub.toss(
      {message(echomail("ECHO1", "Hi\r" + seen_by + "SEEN-BY: 100/2 " + digits + "\r" + path))});
  ASSERT_TRUE(packets[0].empty());
  auto copies = copies_of(packets[1]);
  ASSERT_EQ(copies.size(), 1u);
  const std::string& body = copies[0].body;

  // Read back as the next tosser will.
  std::vector<std::uint8_t> text(body.begin(), body.end());
  SeenByPathRefs refs;
  cut_seen_by_path(text, text.size(), refs);
  auto seen = read_seen_by_entries(text, refs.seen_by);
  ASSERT_EQ(seen.size(),
            static_cast<std::size_t>(count) + 2 + 1 + 1);  // 100/2, digits, 100/4, 101/7
  // The merged SEEN-BY is sorted by number, not as text: net 100 comes first, with node 2 and the
  // new node 4 before the long run of digits, and net 1799 comes last, although as text it would
  // stand before 300. The long run is read back cut to kMaxEntryDigits.
  EXPECT_EQ(seen.front(), (PathEntry{"100", "2"}));
  EXPECT_EQ(seen[1], (PathEntry{"100", "4"}));
  EXPECT_EQ(seen[2], (PathEntry{"100", digits.substr(0, kMaxEntryDigits)}));
  EXPECT_EQ(seen[3], (PathEntry{"101", "7"}));
  EXPECT_EQ(seen.back(), (PathEntry{"1799", "2"}));
  // The PATH keeps the order it came in: the thousand entries stand as they were, and 100/9 is
  // appended last although its net is the lowest.
  auto entries = read_path_entries(text, refs.path);
  ASSERT_EQ(entries.size(), 1001u);
  EXPECT_EQ(entries.front(), (PathEntry{"300", "1"}));
  EXPECT_EQ(entries[999], (PathEntry{"1299", "1"}));
  EXPECT_EQ(entries.back(), (PathEntry{"100", "9"}));
}

TEST(Forward, ALongNetSharedByManyEntriesIsNotMultiplied) {
  // One net of 20,000 digits for 3,000 entries, in the SEEN-BY and in the
  // PATH: the copy stays shorter than the message.
  std::string net(20000, '9');
  std::string nodes;
  // With the net written out for each entry, 3,000 entries of 20,000 digits would make 60 million
  // characters; in the message it stands once per list, at about 26,000 characters a list.
  for (int i = 0; i < 3000; ++i) nodes += " 1";
  Hub hub;
  auto packets =
      hub.toss({message(echomail("ECHO1", "Hi\rSEEN-BY: 100/2 " + net + "/5" + nodes +
                                              "\r\x01PATH: " + net + "/5" + nodes + "\r"))});
  ASSERT_FALSE(packets[1].empty());
  EXPECT_LT(packets[1].size(), 65536u);
  auto copies = copies_of(packets[1]);
  ASSERT_EQ(copies.size(), 1u);
  std::vector<std::uint8_t> text(copies[0].body.begin(), copies[0].body.end());
  SeenByPathRefs refs;
  cut_seen_by_path(text, text.size(), refs);
  // Counted are 100/2, the long net with node 5, its 3,000 nodes 1, and the added 100/4 and 101/7:
  // equal entries are kept and not merged into one.
  EXPECT_EQ(read_seen_by_entries(text, refs.seen_by).size(), 1u + 1 + 3000 + 2);
  EXPECT_EQ(read_path_entries(text, refs.path).size(), 1u + 3000 + 1);
}

TEST(SelectForwardLinks, FlagsAndTheLookupCache) {
  config::Config cfg;
  cfg.origin = {2, 100, 9, 0};
  config::AreaEntry a;
  a.name = "ECHO1";
  a.number = 7;
  cfg.areas = {a};
  // area_count stays 1 when NET_MAIL is pushed, which puts that entry outside the configured
  // areas. The link 100/4 carries its number 8, so a lookup that went past area_count would select
  // that link.
  cfg.area_count = 1;
  config::AreaEntry net_mail;
  net_mail.name = "NET_MAIL";
  net_mail.number = 8;
  cfg.areas.push_back(net_mail);
  cfg.nodes = {link({2, 100, 2, 0}, {7}), link({2, 100, 4, 0}, {8})};
  AreaLookupCache cache;
  std::string text;
  std::vector<std::uint8_t> none;

  // The call works on cfg itself: it sets selected in the nodes and fills text with the address of
  // the chosen link. The empty text and kNoReference stand for a message without a SEEN-BY.
  EXPECT_TRUE(select_forward_links(cfg, cache, "ECHO1", none, kNoReference, text));
  EXPECT_TRUE(cfg.nodes[0].selected);
  EXPECT_FALSE(cfg.nodes[1].selected);
  EXPECT_EQ(text, "100/2");
  EXPECT_EQ(cache.tag, "ECHO1");
  EXPECT_EQ(cache.number, std::optional<std::uint16_t>(7));

  // A pseudo-area is no configured area; the unknown tag is cached as such.
  EXPECT_FALSE(select_forward_links(cfg, cache, "NET_MAIL", none, kNoReference, text));
  EXPECT_FALSE(cfg.nodes[0].selected);
  EXPECT_FALSE(cfg.nodes[1].selected);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(cache.valid);
  EXPECT_EQ(cache.tag, "NET_MAIL");
  EXPECT_EQ(cache.number, std::nullopt);

  // A cached number is taken as it is.
  cache = {true, "ECHO1", 8};
  EXPECT_TRUE(select_forward_links(cfg, cache, "ECHO1", none, kNoReference, text));
  EXPECT_FALSE(cfg.nodes[0].selected);
  EXPECT_TRUE(cfg.nodes[1].selected);
}

}  // namespace
}  // namespace marlvex::import
