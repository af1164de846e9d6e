/*
 * Checks how one message from the message base becomes outgoing mail. In an ordinary area a copy
 * goes into the packet of each selected node, and the tests close those packets and parse them
 * back from disk. In the netmail area the address is taken from the message text and the result is
 * a stored message file in the mail folder. The fixture holds the configuration, packet state and
 * scratch folders that both paths share, with the clock fixed, and a result of 0 means converted
 * while 1 means refused.
 */
#include "export/convert.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "outbound/stored_message.h"

namespace marlvex::export_ {
namespace {

using namespace testing;

constexpr std::time_t kMonday = 763074330;  // 1994-03-07 21:05:30 UTC

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    fix_clock(kMonday);
    base_config(run);
    two_areas(run, scratch);
    run.cfg.packet = scratch.config_dir("out");
    run.cfg.mail = scratch.config_dir("mail");
    run.cfg.frontdoor = scratch.config_dir("fd");
    // The arguments begin with zone, net and node; the fifth is the AKA to send from. With 0 the
    // main address 2:280/1 is used, with 2 the address 2:281/10. Tests refer to nodes by their
    // position here, which is also the index into packets.slots.
    run.cfg.nodes = {node(2, 280, 2, 0, 0, {1}), node(2, 281, 5, 0, 2, {1}),
                     node(1, 105, 42, 0, 2, {2})};
    run.cfg.nodes[0].selected = true;
    run.cfg.nodes[1].selected = true;
    outbound::prepare_packets(run, packets, outbound::PacketMode::kExport);
    ctx.seen_by_text = "280/1 2 281/5 10";
    ctx.path_text = "280/1";
  }

  // An area_index equal to cfg.area_count selects netmail, so cfg.areas is read one place past the
  // counted areas and needs an entry there.
  int convert(const TestMessage& m, int area_index = 0) {
    msgbase::MsgHeader h = header_of(m);
    std::vector<std::uint8_t> text(m.text.begin(), m.text.end());
    return convert_message(run, ctx, run.cfg.areas[area_index].name, area_index,
                           msgbase::is_public(h), h, text);
  }

  // Call this after the last convert for the node: it ends the packet first, so that the file read
  // back is complete.
  ParsedPacket packet_of(int node_index) {
    outbound::end_packet(run, packets, node_index, outbound::PacketKind::kExport);
    return parse_packet(read_bytes(scratch.path("out/" + packets.slots[node_index].export_name)));
  }

  // Declaration order matters: ctx is built from packets, base and folder, so they come before it,
  // and scratch comes first so that it is destroyed last.
  Scratch scratch;
  frame::Run run;
  outbound::PacketState packets;
  msgbase::MsgBase base;
  outbound::MsgFolder folder;
  ExportContext ctx{packets, base, folder, "", ""};
};

std::string tear_line() { return std::string("--- Marlvex v1.2 ") + frame::version_suffix(); }

TEST_F(Convert, OneCopyPerSelectedNodeEachFromItsOwnAddress) {
  TestMessage m;
  m.status = '*';
  // The byte E3 ends a line in message text. The three blanks after the last one must not appear
  // as a line of their own in the packet.
  m.text = "Hello\xE3World\xE3   ";
  ASSERT_EQ(convert(m), 0);
  EXPECT_FALSE(packets.slots[2].export_open);  // not selected: no packet

  ParsedPacket a = packet_of(0);
  ParsedPacket b = packet_of(1);
  ASSERT_EQ(a.messages.size(), 1u);
  ASSERT_EQ(b.messages.size(), 1u);
  EXPECT_TRUE(a.terminated && b.terminated);

  const outbound::PackedMessage& ha = a.messages[0].header;
  EXPECT_EQ(ha.message_type, 2);
  EXPECT_EQ(ha.orig_node, 1);
  EXPECT_EQ(ha.orig_net, 280);
  EXPECT_EQ(ha.dest_node, 2);
  EXPECT_EQ(ha.dest_net, 280);
  EXPECT_EQ(ha.attribute, 0x0001);  // private
  EXPECT_EQ(ha.cost, 0);
  EXPECT_EQ(ha.date, "07 Mar 94  09:05:11");
  EXPECT_EQ(ha.to, "Sam Sysop");
  EXPECT_EQ(ha.from, "First Last");
  EXPECT_EQ(ha.subject, "Test subject");
  const outbound::PackedMessage& hb = b.messages[0].header;
  EXPECT_EQ(hb.orig_node, 10);  // USE_AKA 2: 2:281/10
  EXPECT_EQ(hb.orig_net, 281);
  EXPECT_EQ(hb.dest_node, 5);
  EXPECT_EQ(hb.dest_net, 281);

  std::vector<std::string> serials;
  // mask_serials puts ######## in place of the changing MSGID serial and collects the real one, so
  // the text can be compared whole and the serials separately.
  EXPECT_EQ(mask_serials(a.messages[0].text, &serials),
            "AREA:AREA.ONE\r\n"
            "\x01MSGID: 2:280/1@fidonet ########\r\n"
            "Hello\r\nWorld\r\n" +
                tear_line() +
                "\r\n"
                " * Origin: Main BBS (2:280/1)\r\n"
                "SEEN-BY: 280/1 2 281/5 10\r\n"
                "\x01PATH: 280/1\r\n\r\n");
  EXPECT_EQ(mask_serials(b.messages[0].text, &serials),
            "AREA:AREA.ONE\r\n"
            "\x01MSGID: 2:281/10@akanet ########\r\n"
            "Hello\r\nWorld\r\n" +
                tear_line() +
                "\r\n"
                " * Origin: Aka BBS (2:281/10)\r\n"
                "SEEN-BY: 280/1 2 281/5 10\r\n"
                "\x01PATH: 280/1\r\n\r\n");
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_NE(serials[0], serials[1]);  // a fresh serial for every copy
}

// Blank and '-' give attribute 0, the other three give 1. The five messages share one packet,
// which is closed only after the loop, and they are read back in the order written.
TEST_F(Convert, StatusGivesThePrivateAttribute) {
  for (std::uint8_t status : {' ', '-', '*', '+', 'X'}) {
    TestMessage m;
    m.status = status;
    m.text = "x";
    ASSERT_EQ(convert(m), 0);
  }
  ParsedPacket a = packet_of(0);
  ASSERT_EQ(a.messages.size(), 5u);
  std::vector<std::uint16_t> attributes;
  for (const auto& msg : a.messages) attributes.push_back(msg.header.attribute);
  EXPECT_EQ(attributes, (std::vector<std::uint16_t>{0, 0, 1, 1, 1}));
}

TEST_F(Convert, MessageWithOriginLineNeedsForce) {
  TestMessage m;
  m.text = "Hi\xE3 * Origin: Elsewhere (1:2/3)\xE3";
  EXPECT_EQ(convert(m), 1);
  EXPECT_FALSE(packets.slots[0].export_open);  // nothing written, no packet made

  run.options.force = 1;
  ASSERT_EQ(convert(m), 0);
  ParsedPacket a = packet_of(0);
  ASSERT_EQ(a.messages.size(), 1u);
  // Its own origin stays the last body line; no tear line or origin is added.
  EXPECT_EQ(mask_serials(a.messages[0].text),
            "AREA:AREA.ONE\r\n"
            "\x01MSGID: 2:280/1@fidonet ########\r\n"
            "Hi\r\n * Origin: Elsewhere (1:2/3)\r\n"
            "SEEN-BY: 280/1 2 281/5 10\r\n"
            "\x01PATH: 280/1\r\n\r\n");
}

TEST_F(Convert, StripTurnsHighBytesIntoStars) {
  TestMessage m;
  // The literal is split because a hex escape takes in following hex digits, and the b and e of
  // "ber" would become part of it.
  m.text =
      "\x8E"
      "ber\tall\xE3";
  ASSERT_EQ(convert(m), 0);
  // Set between the two conversions, so one packet holds the text both ways. The tab is dropped in
  // both, and E3 still ends the line under strip although it is a high byte.
  run.options.strip = 1;
  ASSERT_EQ(convert(m), 0);
  ParsedPacket a = packet_of(0);
  ASSERT_EQ(a.messages.size(), 2u);
  EXPECT_NE(a.messages[0].text.find("\r\n\x8E"
                                    "berall\r\n---"),
            std::string::npos);
  EXPECT_NE(a.messages[1].text.find("\r\n*berall\r\n---"), std::string::npos);
}

class ConvertNetmail : public Convert {
 protected:
  int convert_netmail(const std::string& text) {
    TestMessage m;
    m.text = text;
    return convert(m, run.cfg.area_count);
  }
  std::vector<std::string> mail() { return file_names(scratch.path("mail")); }
};

TEST_F(ConvertNetmail, AddressAndOptionsMakeTheStoredMessage) {
  // 1:105/42 is served from AKA 2 (2:281/10).
  ASSERT_EQ(convert_netmail("(1:105/42.3)(CRASH,HOLD)\xE3Hello\xE3"), 0);
  ASSERT_EQ(mail(), (std::vector<std::string>{"2.msg"}));
  auto bytes = read_bytes(scratch.path("mail/2.msg"));
  auto h = outbound::decode_stored_header(bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dest_zone, 1);
  EXPECT_EQ(h->dest_net, 105);
  EXPECT_EQ(h->dest_node, 42);
  EXPECT_EQ(h->orig_zone, 2);
  EXPECT_EQ(h->orig_net, 281);
  EXPECT_EQ(h->orig_node, 10);
  // 0x0383 is private 0x0001, crash 0x0002, kill when sent 0x0080, local 0x0100 and hold 0x0200.
  // CRASH and HOLD add 0x0202 to the 0x0181 that a message without them gets.
  EXPECT_EQ(h->attribute, 0x0383);
  EXPECT_EQ(h->from, "First Last");
  EXPECT_EQ(h->to, "Sam Sysop");
  EXPECT_EQ(h->subject, "Test subject");
  EXPECT_EQ(h->date, "07 Mar 94  09:05:11");
  std::string text = outbound::stored_message_text(bytes);
  EXPECT_NE(text.find("\x01TOPT 3\r\n"), std::string::npos);
  EXPECT_NE(text.find("@akanet "), std::string::npos);
  // The body starts after the option group.
  EXPECT_NE(text.find("\r\n\r\nHello\r\n" + tear_line()), std::string::npos) << text;
}

// A missing zone is filled in from the main address, giving 2:999/42. The group (URGENT) sets no
// attribute bit and stays in the body as text.
TEST_F(ConvertNetmail, WithoutZoneTheMainZoneAndTheMainAddress) {
  ASSERT_EQ(convert_netmail("(999/42) (URGENT)\xE3"), 0);
  auto bytes = read_bytes(scratch.path("mail/2.msg"));
  auto h = outbound::decode_stored_header(bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dest_zone, 2);
  EXPECT_EQ(h->dest_net, 999);
  EXPECT_EQ(h->orig_net, 280);  // no node 999/42: the main address
  EXPECT_EQ(h->orig_node, 1);
  EXPECT_EQ(h->attribute, 0x0181);
  EXPECT_NE(outbound::stored_message_text(bytes).find(" (URGENT)\r\n" + tear_line()),
            std::string::npos);
}

// The address has to stand in the first line: the first case has a good one in its second line and
// still counts as having none. An address that is begun but unusable, with a node number beyond
// sixteen bits or no closing bracket, is reported as invalid instead.
TEST_F(ConvertNetmail, MessagesWithoutUsableAddressAreReportedAndNotSent) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"No address here at all\xE3(2:280/1)", "ERROR: Message in MATRIX has no address!!!"},
      {"(2:280/123456)\xE3", "ERROR: Message in MATRIX has invalid address!!!"},
      {"(2:280/1", "ERROR: Message in MATRIX has invalid address!!!"},
      {"", "ERROR: Message in MATRIX has no address!!!"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(convert_netmail(c.text), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.error), std::string::npos);
  }
  EXPECT_TRUE(mail().empty());
}

// The second line lets the user find the message by number, sender and subject. The sender's
// capitals are turned into mixed case, while the subject is printed as stored.
TEST_F(ConvertNetmail, AMessageWithoutAddressIsNamedOnTheNextLine) {
  TestMessage m;
  m.number = 37;
  m.from = "JOHN DOE";
  m.subject = "Hello there";
  m.text = "Forgot the address\xE3";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(convert(m, run.cfg.area_count), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "ERROR: Message in MATRIX has no address!!!\n"
                "Message 37 from John Doe, subject \"Hello there\"\n"),
            std::string::npos);
  EXPECT_TRUE(mail().empty());
}

}  // namespace
}  // namespace marlvex::export_
