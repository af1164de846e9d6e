// The bytes of netmail that leaves through the outbound: the packed form of
// a netmail made here and of one passed on, the packet header for each kind
// of hop, the control lines the routing reads, and the router's busy flags
// and packets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "outbound/packets.h"
#include "netmail/netmail_route.h"
#include "outbound/netmail_packet.h"
#include "outbound/packed_attributes.h"
#include "support/run_binary.h"
#include "util/bytes.h"

namespace marlvex {
namespace {

using config::FtnAddress;

// Built from the range, so NUL bytes inside the data are kept.
std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }
// Low byte first: 280 is 0x0118 and becomes 18 01. The brace list keeps a zero byte that a C
// string would end at.
std::string le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// The packed header as FTS-0001 lays it out: 14 bytes, the date, the names
// and the subject.
std::string packed_head(std::uint16_t onode, std::uint16_t dnode, std::uint16_t onet,
                        std::uint16_t dnet, std::uint16_t attr, const std::string& date,
                        const std::string& to, const std::string& from, const std::string& subj) {
  // Seven words make the 14 bytes. Both nodes come before both nets, so a call reads 9, 42, 280,
  // 105 for a netmail from 280/9 to 105/42.
  return le16(2) + le16(onode) + le16(dnode) + le16(onet) + le16(dnet) + le16(attr) + le16(0) +
         date + '\0' + to + '\0' + from + '\0' + subj + '\0';
}

// A link entry. use_aka is the number of the AKA the link is served from, and 0 stands for the
// main address.
config::NodeEntry node(FtnAddress a, std::uint8_t use_aka = 0) {
  config::NodeEntry n;
  n.address = a;
  n.use_aka = use_aka;
  return n;
}

// Main address 2:280/1 with three links: the uplink 2:281/5, our point 2:280/1.7, and 2:280/9,
// which is served from AKA 1. ROUTE and the Binkley interface are both set, as routing needs the
// two together.
config::Config hub() {
  config::Config cfg;
  cfg.origin = {2, 280, 1, 0};
  config::AkaEntry point;  // AKA 1: a point address of ours, for the FMPT line
  point.address = {2, 280, 9, 3};
  point.number = 1;
  point.domain = "testnet";
  cfg.akas = {point};
  cfg.nodes = {node({2, 281, 5, 0}), node({2, 280, 1, 7}), node({2, 280, 9, 0}, 1)};
  cfg.route = FtnAddress{2, 281, 5, 0};
  cfg.interface = config::Interface::kBinkley;
  return cfg;
}

// A netmail from AKA 2:280/9.3 to 1:105/42.3. The header holds only net and node, so zones and
// points travel in fields of their own. The attribute bytes are left to the caller.
netmail::NetmailOut user_netmail() {
  // Static because m.text is only a view of these bytes, which must outlive the function.
  static const std::string body = "Hello\r\nWorld";
  netmail::NetmailOut m;
  m.text = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  m.header.orig_node = 9;
  m.header.orig_net = 280;
  m.header.dest_node = 42;
  m.header.dest_net = 105;
  m.header.date = "07 Mar 94  09:05:11";
  m.dest_zone = 1;
  m.from = "John Doe";
  m.to = "Jane Roe";
  m.subject = "Hi there";
  m.dest_point = 3;
  m.orig_zone = 2;
  // An index into cfg.akas, not an AKA number: 0 picks the entry whose number is 1, and -1 means
  // the main address.
  m.sending_aka = 0;
  return m;
}

// The Via line is handed in ready made, so the expected bytes do not depend on the clock.
const std::string kVia = "\x01Via 2:280/1@fidonet @19940307.090511.UTC Marlvex 1.2\r";

// Compares the full output byte for byte. The order is fixed: packed header, control lines, body,
// tear line, our Via line, and one NUL at the end.
TEST(PackedNetmail, TheStoredMessagesFieldsAndLinesWithOurViaLine) {
  const config::Config cfg = hub();
  // Starts with its own CR LF, because the body above ends in World without a line end.
  const std::string tear =
      std::string("\r\n--- Marlvex v1.2 ") + frame::version_suffix() + "\r\n\r\n";
  struct Case {
    const char* what;
    // The two halves of the attribute word. 0x81 and 0x01 make 0x0181, which is Private, KillSent
    // and Local, and 0x0001 is left of it. 0x03 as the high byte adds HoldForPickup, which is
    // dropped too. 0x05 adds 0x0400, a bit the mask itself lets through; here it must be gone from
    // the word and appear as the FLAGS IMM line.
    std::uint8_t low, high;
    // When set, the header carries the gate in place of the destination: net 2 is our zone and
    // node 1 the destination zone. The control lines stay the same as in the other rows.
    bool zone_gate;
    std::string head;
    std::string lines;
  };
  // Destination first, then origin, both without their points; those follow in TOPT and FMPT.
  const std::string intl = "\x01INTL 1:105/42 2:280/9\r\n";
  // The literal is split before FMPT because F is a hex digit: written in one piece, \x01F would
  // be read as the single byte 0x1F.
  const std::string rest =
      "\x01TOPT 3\r\n\x01"
      "FMPT 3\r\n\x01MSGID: 2:280/9.3@testnet 0a0b0c0d\r\n";
  // clang-format off
  const Case cases[] = {
      // Private and KillSent and Local: only Private travels.
      {"plain",       0x81, 0x01, false, packed_head(9, 42, 280, 105, 0x0001, "07 Mar 94  09:05:11", "Jane Roe", "John Doe", "Hi there"),
                                          intl + rest},
      {"crash",       0x83, 0x01, false, packed_head(9, 42, 280, 105, 0x0003, "07 Mar 94  09:05:11", "Jane Roe", "John Doe", "Hi there"),
                                          intl + rest},
      {"hold",        0x81, 0x03, false, packed_head(9, 42, 280, 105, 0x0001, "07 Mar 94  09:05:11", "Jane Roe", "John Doe", "Hi there"),
                                          intl + rest},
      {"immediate",   0x81, 0x05, false, packed_head(9, 42, 280, 105, 0x0001, "07 Mar 94  09:05:11", "Jane Roe", "John Doe", "Hi there"),
                                          intl + rest + "\x01" "FLAGS IMM\r\n"},
      // The header names the zone gate 2:2/1; INTL the real destination.
      {"to the zone gate", 0x81, 0x01, true, packed_head(9, 1, 280, 2, 0x0001, "07 Mar 94  09:05:11", "Jane Roe", "John Doe", "Hi there"),
                                          intl + rest},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netmail::NetmailOut m = user_netmail();
    m.attribute_low = c.low;
    m.attribute_high = c.high;
    m.route_via_zone_gate = c.zone_gate;
    // The serial is passed with its CR LF, which also ends the MSGID line.
    const std::string got = str(netmail::packed_netmail(cfg, m, "0a0b0c0d\r\n", kVia));
    EXPECT_EQ(got, c.head + c.lines + "Hello\r\nWorld" + tear + kVia + '\0');
    // What the netmail folder would get carries the same lines.
    const netmail::NetmailForm form = netmail::netmail_form(cfg, m, "0a0b0c0d\r\n");
    // The same text without the Via line and the closing NUL, which belong to the packed form
    // only.
    EXPECT_EQ(str(form.text), c.lines + "Hello\r\nWorld" + tear);
  }
}

// With both ends in zone 2 and no points, MSGID has to be the first line after the subject and the
// body has to follow it directly. An INTL, TOPT or FMPT line in between would break the match.
TEST(PackedNetmail, FromTheMainAddressWithinTheZoneNoIntlNorFmpt) {
  config::Config cfg = hub();
  netmail::NetmailOut m = user_netmail();
  m.dest_zone = 2;
  m.dest_point = 0;
  m.sending_aka = -1;
  m.header.orig_node = 1;
  const std::string got = str(netmail::packed_netmail(cfg, m, "0a0b0c0d\r\n", kVia));
  // Skips the eight characters of the subject and its NUL. This works because the subject text
  // does not occur earlier, in the date or the names.
  const std::string text = got.substr(got.find("Hi there") + 9);
  const std::string expected = "\x01MSGID: 2:280/1@fidonet 0a0b0c0d\r\nHello\r\n";
  // Only the start is compared; the tear line and the Via line are covered by the test above.
  EXPECT_EQ(text.substr(0, expected.size()), expected);
}

// A netmail as read from a packet, from 280/2 to 633/2. The zones are not in the header, only in
// the INTL line of the text given.
msgbase::InboundMessage received(const std::string& text) {
  msgbase::InboundMessage m;
  // A view, so the writes below land in m.header itself.
  util::MutableBytes h(m.header);
  util::put_le16(h, msgbase::kHeaderOrigNodeOffset, 2);
  util::put_le16(h, msgbase::kHeaderDestNodeOffset, 2);
  util::put_le16(h, msgbase::kHeaderOrigNetOffset, 280);
  util::put_le16(h, msgbase::kHeaderDestNetOffset, 633);
  // The mask 0x7413 leaves 0x1013 of this: KillSent, Local and HoldForPickup go, the other four
  // stay.
  m.attribute = 0x1393;  // Private, Crash, FileAttached, KillSent, Local, HoldForPickup, RRQ
  m.date = "07 Mar 94  09:05:11";
  // The names are held twice. The upper-case copies differ from the ones as sent so that the test
  // notices if the wrong pair is packed.
  m.to = "JANE ROE";
  m.to_as_sent = "Jane Roe";
  m.from = "JOHN DOE";
  m.from_as_sent = "John Doe";
  m.subject = "Hi there";
  m.text.assign(text.begin(), text.end());
  return m;
}

// A netmail passed on keeps its text and gains one Via line at the end. A CR is put in first only
// when the text does not end a line already, and an empty text gets none, since the Via line then
// starts the text anyway.
TEST(PackedTransit, AsReceivedWithOurViaOnALineOfItsOwn) {
  const std::string head = packed_head(2, 2, 280, 633, 0x1013, "07 Mar 94  09:05:11", "Jane Roe",
                                       "John Doe", "Hi there");
  // Another system's Via line has to stay, ahead of ours, so that the lines keep the order of the
  // path.
  const std::string old_via = "\x01Via 2:280/2 @19940307.080000.UTC Other 1\r";
  struct Case {
    const char* what;
    std::string text;
    std::string sent;
  };
  const Case cases[] = {
      {"text ending with CR", "\x01INTL 3:633/2 2:280/2\rHello\r" + old_via,
       "\x01INTL 3:633/2 2:280/2\rHello\r" + old_via + kVia},
      {"text without a line end", "\x01INTL 3:633/2 2:280/2\rHello",
       "\x01INTL 3:633/2 2:280/2\rHello\r" + kVia},
      {"text with CR LF", "Hello\r\n", "Hello\r\n" + kVia},
      {"empty text", "", kVia},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgbase::InboundMessage m = received(c.text);
    EXPECT_EQ(str(netmail::packed_transit(m, util::Bytes(m.text), kVia)), head + c.sent + '\0');
  }
  // The text ends at its first NUL.
  msgbase::InboundMessage m = received(std::string("Hello\0junk", 10));
  // All ten bytes are passed in. The part after the NUL is dropped, and since Hello has no line
  // end it gets a CR before the Via line.
  EXPECT_EQ(str(netmail::packed_transit(m, util::Bytes(m.text), kVia)),
            head + "Hello\r" + kVia + '\0');
}

outbound::PacketHeader decode(const std::array<std::uint8_t, outbound::kPacketHeaderSize>& b) {
  return outbound::decode_packet_header(b);
}

// Three hops, each reached through route_of as the router would do it. The header becomes type 2+
// when either end is a point, and stays plain type 2 otherwise.
TEST(NetmailPacketHeader, AddressedToTheHopFromTheAddressItsNodeUses) {
  const config::Config cfg = hub();
  // Supplies only the date and time; the addresses are filled in from the route.
  outbound::PacketHeader tmpl;
  tmpl.year = 1994;
  // Months count from 0 in this header, so 2 is March.
  tmpl.month = 2;
  tmpl.day = 7;
  tmpl.hour = 9;
  tmpl.minute = 5;
  tmpl.second = 11;

  // The uplink, a node served from the main address: a plain type-2 header.
  outbound::PacketHeader h =
      decode(netmail::netmail_packet_header(cfg, tmpl, netmail::route_of(cfg, {3, 633, 2, 0})));
  // The destination asked for is 3:633/2, yet the header names the uplink 2:281/5: a packet is
  // addressed to the next hop, and the final destination stays in the message.
  EXPECT_EQ(h.orig_zone, 2);
  EXPECT_EQ(h.orig_net, 280);
  EXPECT_EQ(h.orig_node, 1);
  EXPECT_EQ(h.dest_zone, 2);
  EXPECT_EQ(h.dest_net, 281);
  EXPECT_EQ(h.dest_node, 5);
  EXPECT_EQ(h.packet_type, 2);
  EXPECT_EQ(h.year, 1994);
  EXPECT_EQ(h.month, 2);
  EXPECT_EQ(h.second, 11);
  EXPECT_FALSE(outbound::is_type_2plus(h));

  // Our point: a type 2+ header that names it.
  h = decode(netmail::netmail_packet_header(cfg, tmpl, netmail::route_of(cfg, {2, 280, 1, 7})));
  EXPECT_TRUE(outbound::is_type_2plus(h));
  EXPECT_EQ(h.dest_net, 280);
  EXPECT_EQ(h.dest_node, 1);
  EXPECT_EQ(h.dest_point, 7);
  EXPECT_EQ(h.ext_dest_zone, 2);
  EXPECT_EQ(h.orig_point, 0);

  // A node served from our point AKA (USE_AKA 1): from 2:280/9.3, in a 2+ header.
  h = decode(netmail::netmail_packet_header(cfg, tmpl, netmail::route_of(cfg, {2, 280, 9, 0})));
  EXPECT_TRUE(outbound::is_type_2plus(h));
  EXPECT_EQ(h.orig_net, 280);
  EXPECT_EQ(h.orig_node, 9);
  // Here the origin is the point and the destination is not, which is enough to need the 2+ form.
  EXPECT_EQ(h.orig_point, 3);
  EXPECT_EQ(h.dest_point, 0);
}

// The hop's PACKET_PASSWORD goes into the header, as in its echomail
// packets; a hop without one, or one that is no link, gets eight NULs.
TEST(NetmailPacketHeader, CarriesTheHopsPacketPassword) {
  config::Config cfg = hub();
  const std::array<std::uint8_t, 8> none{};
  // Read before the password is set below, so the uplink itself shows the case of a link without
  // one.
  EXPECT_EQ(decode(netmail::netmail_packet_header(cfg, {}, netmail::route_of(cfg, {3, 633, 2, 0})))
                .password,
            none);
  // Finds the uplink by net and node alone, which is enough because the links of hub() have no
  // second 281/5.
  for (config::NodeEntry& n : cfg.nodes)
    if (n.address.net == 281 && n.address.node == 5) n.packet_password = "Secret";
  const std::array<std::uint8_t, 8> secret = {'S', 'E', 'C', 'R', 'E', 'T', 0, 0};
  EXPECT_EQ(decode(netmail::netmail_packet_header(cfg, {}, netmail::route_of(cfg, {3, 633, 2, 0})))
                .password,
            secret);
  // The point has no password of its own and must not pick up the one set for the uplink.
  EXPECT_EQ(decode(netmail::netmail_packet_header(cfg, {}, netmail::route_of(cfg, {2, 280, 1, 7})))
                .password,
            none);
}

// Control lines count wherever a line starts, even after the body, but not in mid-line and not
// past a NUL. An INTL line with one address gives neither of the two, and a point number of 99999
// is refused because it is above 65535.
TEST(ReadKludgeAddresses, TheFirstReadableLineOfEachKind) {
  struct Case {
    const char* what;
    std::string text;
    const char* dest;  // "" for none
    const char* orig;
    // Kept apart from 0, which is a valid point number.
    int topt, fmpt;  // -1 for none
  };
  // clang-format off
  const Case cases[] = {
      {"all four",          "\x01INTL 3:633/2 2:280/1\r\x01TOPT 4\r\x01" "FMPT 5\rBody", "3:633/2", "2:280/1", 4, 5},
      {"LF line ends",      "\x01INTL 3:633/2 2:280/1\n\x01TOPT 4\r\n", "3:633/2", "2:280/1", 4, -1},
      {"domains and points are dropped", "\x01INTL 3:633/2.1@fido 2:280/1@fido\r", "3:633/2", "2:280/1", -1, -1},
      {"the first counts",  "\x01TOPT 4\r\x01TOPT 6\r", "", "", 4, -1},
      {"not at a line start", "Text \x01INTL 3:633/2 2:280/1\r", "", "", -1, -1},
      {"after the body",    "Body\r\x01INTL 3:633/2 2:280/1\r", "3:633/2", "2:280/1", -1, -1},
      {"one address only",  "\x01INTL 3:633/2\r", "", "", -1, -1},
      {"no number",         "\x01TOPT x\r\x01" "FMPT 99999\r", "", "", -1, -1},
      {"after the NUL",     std::string("Body\0\x01TOPT 4\r", 13), "", "", -1, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The length is passed explicitly, so the row with a NUL reaches the reader with the TOPT line
    // behind it.
    auto k = netmail::read_kludge_addresses(
        util::Bytes(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
    EXPECT_EQ(k.intl_destination ? config::address_text(*k.intl_destination) : "", c.dest);
    EXPECT_EQ(k.intl_origin ? config::address_text(*k.intl_origin) : "", c.orig);
    EXPECT_EQ(k.topt ? int{*k.topt} : -1, c.topt);
    EXPECT_EQ(k.fmpt ? int{*k.fmpt} : -1, c.fmpt);
  }
}

// The router on a scratch outbound: PACKET is dir/out.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "out");
    run.cfg = hub();
    // PACKET ends in a backslash, as a DOS path does, yet the files are expected under dir/out.
    run.cfg.packet = dir / "out\\";
    run.out.console = host::Console(false);
    run.out.log = host::File::open(dir / "LOG", "a");
  }
  std::string packet(const std::string& rel) { return testing::read_bytes(dir / rel); }

  testing::ScratchDir dir;
  // Declared after dir and so destroyed before it: the run, with its open LOG, goes first and the
  // scratch directory last.
  frame::Run run;
};

// One packed message as it stands in a packet: encoded header, text, closing NUL. The tests use it
// both as input and as the expected bytes.
std::vector<std::uint8_t> message(const std::string& text) {
  outbound::PackedMessage m;
  m.date = "07 Mar 94  09:05:11";
  m.to = "To";
  m.from = "From";
  m.subject = "S";
  std::vector<std::uint8_t> b = outbound::encode_packed_message(m);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

// Walks through the order a caller keeps: hold a hop, queue messages for it, flush them to
// packets, then release the flags.
TEST_F(RouterTest, OnePacketPerHopAndFlavourEachFlagHeldUntilRelease) {
  // The time is 2 March 1994, 09:00 UTC, and the packet header must show its year.
  netmail::NetmailRouter router(run.cfg, 762598800);
  ASSERT_TRUE(router.active());
  // The uplink stands in for the far node. Its file name is net and node in hex: 281 is 0119 and 5
  // is 0005. The point's files lie in a directory named after its boss, 01180001.pnt, under the
  // point number 00000007.
  const auto uplink = router.route({3, 633, 2, 0});
  const auto point = router.route({2, 280, 1, 7});
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(router.hold(run, uplink), netmail::HoldResult::kHeld);
  // Holding the same hop again succeeds; the router must not take its own flag for another
  // program's.
  ASSERT_EQ(router.hold(run, uplink), netmail::HoldResult::kHeld);
  ASSERT_EQ(router.hold(run, point), netmail::HoldResult::kHeld);
  EXPECT_TRUE(std::filesystem::exists(dir / "out/01190005.bsy"));
  EXPECT_TRUE(std::filesystem::exists(dir / "out/01180001.pnt/00000007.bsy"));
  router.queue(uplink, outbound::Flavour::kNormal, message("one"));
  router.queue(uplink, outbound::Flavour::kNormal, message("two"));
  // Crash mail for the same hop goes to a file of its own, .cut beside .out.
  router.queue(uplink, outbound::Flavour::kCrash, message("three"));
  router.queue(point, outbound::Flavour::kNormal, message("four"));
  router.flush(run);
  EXPECT_FALSE(router.has_queued());
  // A flush with nothing queued changes nothing.
  router.flush(run);
  ::testing::internal::GetCapturedStdout();

  const std::string out = packet("out/01190005.out");
  // Must stop the test on failure: the header takes 58 bytes, and substr(58) throws on a shorter
  // string.
  ASSERT_GE(out.size(), 58u);
  // Messages stand in the order they were queued, and two NULs end the packet.
  EXPECT_EQ(out.substr(58), str(message("one")) + str(message("two")) + std::string(2, '\0'));
  EXPECT_EQ(packet("out/01190005.cut").substr(58), str(message("three")) + std::string(2, '\0'));
  EXPECT_EQ(packet("out/01180001.pnt/00000007.out").substr(58),
            str(message("four")) + std::string(2, '\0'));
  outbound::PacketHeader h = outbound::decode_packet_header(
      std::span<const std::uint8_t, 58>(reinterpret_cast<const std::uint8_t*>(out.data()), 58));
  EXPECT_EQ(h.dest_net, 281);
  EXPECT_EQ(h.dest_node, 5);
  EXPECT_EQ(h.year, 1994);

  // The flags stay until release, then go.
  EXPECT_TRUE(std::filesystem::exists(dir / "out/01190005.bsy"));
  router.release();
  EXPECT_FALSE(std::filesystem::exists(dir / "out/01190005.bsy"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/01180001.pnt/00000007.bsy"));
  // The log is read back from disk, so anything still buffered has to be written first.
  run.out.log.flush();
  // The count is per packet: two normal messages, without the crash one.
  EXPECT_NE(testing::read_bytes(dir / "LOG").find("Outbound : 01190005.out, 2 netmail"),
            std::string::npos);
}

TEST_F(RouterTest, ABusyHopIsLeftAloneAndAFarZoneHasNoPlace) {
  testing::write_bytes(dir / "out/01190005.bsy", "4242\n");  // binkd's flag
  netmail::NetmailRouter router(run.cfg, 762598800);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(router.hold(run, router.route({3, 633, 2, 0})), netmail::HoldResult::kBusy);
  // Asked with the hop 2:281/5, not with the destination 3:633/2. A refused hold must not count as
  // held.
  EXPECT_FALSE(router.holds({2, 281, 5, 0}));
  // Added after the router was made, and the router has to see it: without this link 4096:1/1
  // would go to the uplink and give kBusy.
  run.cfg.nodes.push_back(node({4096, 1, 1, 0}));
  // 4096 is 0x1000, one more than the three hex digits of a zone directory's extension can hold.
  EXPECT_EQ(router.hold(run, router.route({4096, 1, 1, 0})), netmail::HoldResult::kUnplaceable);
  ::testing::internal::GetCapturedStdout();
  // Release may remove only flags this router made. The busy flag belongs to another program, and
  // deleting it would let two programs into the same files.
  router.release();
  EXPECT_EQ(testing::read_bytes(dir / "out/01190005.bsy"), "4242\n") << "binkd's flag stays";
}

}  // namespace
}  // namespace marlvex
