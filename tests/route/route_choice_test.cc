// Where netmail goes with ROUTE: the route choice as the configuration feeds
// it, the address our packets to each hop come from, and what becomes of a
// received netmail (stored here, routed on, or stopped as a loop).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "import/packet_builder.h"
#include "import/transit.h"
#include "netmail/netmail_route.h"
#include "util/bytes.h"

namespace marlvex {
namespace {

using config::FtnAddress;
using outbound::RouteKind;

// A link entry; use_aka is the number of the AKA it is served from, 0 for the main address.
config::NodeEntry node(FtnAddress a, std::uint8_t use_aka = 0) {
  config::NodeEntry n;
  n.address = a;
  n.use_aka = use_aka;
  return n;
}

// Main 2:280/1 with AKA 1 1:105/1; links 2:280/2, 1:105/42 (served from the
// AKA), the uplink 2:281/5 and our point 2:280/1.7.
config::Config hub() {
  config::Config cfg;
  cfg.origin = {2, 280, 1, 0};
  config::AkaEntry aka;
  aka.address = {1, 105, 1, 0};
  // This number is what use_aka refers to, not the position in akas: the entry with number 1 is at
  // index 0.
  aka.number = 1;
  cfg.akas = {aka};
  cfg.nodes = {node({2, 280, 2, 0}), node({1, 105, 42, 0}, 1), node({2, 281, 5, 0}),
               node({2, 280, 1, 7})};
  cfg.route = FtnAddress{2, 281, 5, 0};
  cfg.interface = config::Interface::kBinkley;
  return cfg;
}

// Feeds the configuration through route_of and then asks hop_sending_address which of our
// addresses the packet comes from. For a link that is the address its entry selects. For
// 1:105/1.9, which has no entry, it is the AKA it is a point of.
TEST(RouteOf, EveryKindOfDestinationFromTheConfiguration) {
  struct Case {
    const char* what;
    FtnAddress dest;
    RouteKind kind;
    FtnAddress hop;
    // Not checked for kLocal, where no packet is sent; those two rows carry main as filler.
    FtnAddress sent_from;
  };
  const FtnAddress main{2, 280, 1, 0}, aka{1, 105, 1, 0};
  // clang-format off
  const Case cases[] = {
      {"a link",                     {2, 280, 2, 0},  RouteKind::kDirect,   {2, 280, 2, 0},  main},
      {"a link served from an AKA",  {1, 105, 42, 0}, RouteKind::kDirect,   {1, 105, 42, 0}, aka},
      {"a point of a link",          {1, 105, 42, 3}, RouteKind::kBoss,     {1, 105, 42, 0}, aka},
      {"our point, a link",          {2, 280, 1, 7},  RouteKind::kOurPoint, {2, 280, 1, 7},  main},
      {"a point of our AKA, no link", {1, 105, 1, 9}, RouteKind::kOurPoint, {1, 105, 1, 9},  aka},
      {"a far node",                 {3, 633, 2, 0},  RouteKind::kUplink,   {2, 281, 5, 0},  main},
      {"a far point",                {2, 290, 3, 4},  RouteKind::kUplink,   {2, 281, 5, 0},  main},
      {"us",                         {2, 280, 1, 0},  RouteKind::kLocal,    {2, 280, 1, 0},  main},
      {"our AKA",                    {1, 105, 1, 0},  RouteKind::kLocal,    {1, 105, 1, 0},  main},
  };
  // clang-format on
  const config::Config cfg = hub();
  // Stops the test here if hub() no longer turns routing on, as the rows below assume it.
  ASSERT_TRUE(netmail::routing_active(cfg));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const outbound::RouteChoice r = netmail::route_of(cfg, c.dest);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(config::address_text(r.hop), config::address_text(c.hop));
    if (c.kind != RouteKind::kLocal) {
      EXPECT_EQ(config::address_text(netmail::hop_sending_address(cfg, r)),
                config::address_text(c.sent_from));
    }
  }
}

// Routing needs both the Binkley interface and a ROUTE, so each is taken away in turn while the
// other stays.
TEST(RouteOf, WithoutRouteOrBinkleyNothingIsRouted) {
  config::Config cfg = hub();
  cfg.interface = config::Interface::kFrontDoor;
  EXPECT_FALSE(netmail::routing_active(cfg));
  cfg.interface = config::Interface::kBinkley;
  cfg.route.reset();
  EXPECT_FALSE(netmail::routing_active(cfg));
  // route_of still answers when routing is off, so a caller has to ask routing_active as well and
  // cannot rely on the kind alone.
  EXPECT_EQ(netmail::route_of(cfg, {3, 633, 2, 0}).kind, RouteKind::kNoRoute);
  // A link is still a link.
  EXPECT_EQ(netmail::route_of(cfg, {2, 280, 2, 0}).kind, RouteKind::kDirect);
}

// Uses one netmail in three states, changed step by step, so the order of the assignments matters.
TEST(NetmailDestination, TheZoneGateOrTheDestinationWithItsPoint) {
  const config::Config cfg = hub();
  netmail::NetmailOut m;
  m.header.dest_net = 633;
  m.header.dest_node = 2;
  m.dest_zone = 3;
  m.dest_point = 4;
  m.orig_zone = 2;
  EXPECT_EQ(config::address_text(netmail::netmail_destination(cfg, m)), "3:633/2.4");
  m.dest_zone = 0;  // the origin zone
  // A destination zone of 0 is filled in from orig_zone, giving 2:633/2.4.
  EXPECT_EQ(config::address_text(netmail::netmail_destination(cfg, m)), "2:633/2.4");
  // (INTL): the header names the zone gate 2:2/3, and the point travels in TOPT only.
  m.dest_zone = 3;
  // The destination zone was put back to 3 just above because the gate's node number is taken from
  // it. With the zone still 0 the expected 2:2/3 could not come out.
  m.route_via_zone_gate = true;
  EXPECT_EQ(config::address_text(netmail::netmail_destination(cfg, m)), "2:2/3");
}

// A received netmail with its header's net/node and its text as read.
msgbase::InboundMessage received(FtnAddress from, FtnAddress to, const std::string& text) {
  msgbase::InboundMessage m;
  util::MutableBytes h(m.header);
  // Only net and node fit in the header. The zone and point of both arguments are dropped here, so
  // a test that needs them has to put them in the text or in the packet origin.
  util::put_le16(h, msgbase::kHeaderOrigNetOffset, from.net);
  util::put_le16(h, msgbase::kHeaderOrigNodeOffset, from.node);
  util::put_le16(h, msgbase::kHeaderDestNetOffset, to.net);
  util::put_le16(h, msgbase::kHeaderDestNodeOffset, to.node);
  m.text.assign(text.begin(), text.end());
  m.netmail = true;
  return m;
}

// INTL decides the destination when it is whole, even against the header. Without it the zone is
// worked out in steps: one of our own addresses with that net and node, then the zone of the
// packet's origin, then our main zone. TOPT adds the point in either case.
TEST(ReceivedNetmail, DestinationAndOriginFromTheControlLines) {
  const config::Config cfg = hub();
  struct Case {
    const char* what;
    FtnAddress header_to;
    std::string text;
    // Only its zone matters here. no_zone has zone 0, which counts as unknown, so 633/2 becomes
    // 2:633/2, while from_zone_1 makes it 1:633/2.
    std::optional<FtnAddress> packet_origin;
    const char* dest;
  };
  const FtnAddress from_zone_1{1, 105, 42, 0}, no_zone{0, 280, 2, 0};
  // clang-format off
  const Case cases[] = {
      {"INTL and TOPT",                  {0, 633, 2, 0}, "\x01INTL 3:633/2 2:280/2\r\x01TOPT 4\rHi", no_zone, "3:633/2.4"},
      {"INTL over the header (zone gate)", {0, 280, 1, 0}, "\x01INTL 3:633/2 2:280/2\rHi", no_zone,   "3:633/2"},
      {"no INTL, one of our nodes",      {0, 105, 1, 0}, "Hi",                                 no_zone,   "1:105/1"},
      {"no INTL, the sender's zone",     {0, 633, 2, 0}, "Hi",                                 from_zone_1, "1:633/2"},
      {"no INTL, no zone known",         {0, 633, 2, 0}, "\x01TOPT 9\r\nHi",                   no_zone,   "2:633/2.9"},
      {"a broken INTL counts as none",   {0, 633, 2, 0}, "\x01INTL 3:633/2\rHi",               no_zone,   "2:633/2"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgbase::InboundMessage m = received({0, 280, 2, 0}, c.header_to, c.text);
    EXPECT_EQ(config::address_text(import::received_destination(cfg, m, c.packet_origin)), c.dest);
  }
  msgbase::InboundMessage m = received({0, 105, 42, 0}, {0, 280, 1, 0},
                                       "\x01INTL 2:280/1 1:105/42\r\x01"
                                       "FMPT 3\rHi");
  // The second INTL address gives the origin and FMPT its point.
  EXPECT_EQ(config::address_text(import::received_origin(cfg, m)), "1:105/42.3");
  m = received({0, 280, 2, 0}, {0, 280, 1, 0}, "Hi");
  // With no control lines the net and node come from the header, and the missing zone is filled in
  // as 2.
  EXPECT_EQ(config::address_text(import::received_origin(cfg, m)), "2:280/2");
}

// A netmail for us is kept. For the rest the route is chosen first and then checked twice: it must
// not go back to the system the packet came from, and no Via line may name one of our addresses.
TEST(TransitOf, RoutedOnStoredHereOrStoppedAsALoop) {
  const config::Config cfg = hub();
  const FtnAddress link{2, 280, 2, 0}, uplink{2, 281, 5, 0}, our_point{2, 280, 1, 7};
  // Zone 0, as these stand for header fields, which hold no zone.
  const FtnAddress us{0, 280, 1, 0}, aka{0, 105, 1, 0};
  struct Case {
    const char* what;
    FtnAddress from;  // the packet's origin, and the message's
    FtnAddress to;    // the header's destination
    std::string text;
    import::TransitKind kind;
    // The hop the route choice gave. It is set for stopped netmail too, where it tells which way
    // the netmail would have gone.
    const char* hop;
  };
  using K = import::TransitKind;
  // clang-format off
  const Case cases[] = {
      {"for us",                         link,   us, "\x01INTL 2:280/1 2:280/2\rHi",        K::kLocal,      ""},
      {"for our AKA, no INTL",           link,   aka, "Hi",                                   K::kLocal,      ""},
      {"for a far node",                 link, us,   "\x01INTL 3:633/2 2:280/2\rHi",        K::kRouted,     "2:281/5"},
      {"for our point",                  link, us,   "\x01INTL 2:280/1 2:280/2\r\x01TOPT 7\rHi", K::kRouted, "2:280/1.7"},
      {"from our point to a far node",   our_point, us, "\x01INTL 3:633/2 2:280/1\rHi",     K::kRouted,     "2:281/5"},
      {"back to the uplink it came from", uplink, us, "\x01INTL 3:633/2 2:281/5\rHi",       K::kBack,       "2:281/5"},
      {"to the link that sent it",       link, us,   "\x01INTL 2:280/2 2:280/2\rHi",        K::kBack,       "2:280/2"},
      {"with our Via line",              link, us,   "\x01INTL 3:633/2 2:280/2\rHi\r\x01Via 2:280/1@fidonet @20250307.140509.UTC Marlvex 1.2\r",
                                                                                          K::kPassedHere, "2:281/5"},
      {"with our AKA in an old Via line", link, us,  "\x01INTL 3:633/2 2:280/2\rHi\r\x01Via Tosser 1.0 1:105/1 04/03 20:47\r",
                                                                                          K::kPassedHere, "2:281/5"},
      {"with others' Via lines",         link, us,   "\x01INTL 3:633/2 2:280/2\rHi\r\x01Via 2:280/2 @20250307.140509.UTC X 1\r",
                                                                                          K::kRouted,     "2:281/5"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgbase::InboundMessage m = received(c.from, c.to, c.text);
    // The sender is passed separately because the header has lost its zone and point: for the row
    // from our point, only this argument still says 2:280/1.7.
    const import::Transit t = import::transit_of(cfg, m, c.from);
    EXPECT_EQ(t.kind, c.kind);
    // A netmail kept here has no next hop to compare; its rows leave hop empty.
    if (c.kind != K::kLocal) {
      EXPECT_EQ(config::address_text(t.route.hop), c.hop);
    }
  }
}

// Builds both kinds of refusal. The line takes origin and destination from the control lines, with
// their zones, though the header holds 633/2 alone.
TEST(TransitOf, TheErrorLineNamesBothEndsAndTheReason) {
  const config::Config cfg = hub();
  msgbase::InboundMessage m =
      received({2, 281, 5, 0}, {0, 633, 2, 0}, "\x01INTL 3:633/2 2:281/5\rHi");
  import::Transit t = import::transit_of(cfg, m, FtnAddress{2, 281, 5, 0});
  // The packet comes from 2:281/5, which is also the uplink for 3:633/2, so the next hop equals
  // the sender.
  EXPECT_EQ(import::transit_error(t),
            "ERROR: Netmail from 2:281/5 to 3:633/2 not routed: it would go back to 2:281/5");
  m = received({2, 280, 2, 0}, {0, 633, 2, 0},
               "\x01INTL 3:633/2 2:280/2\rHi\r\x01Via 2:280/1 @20250307.140509.UTC Marlvex 1.2\r");
  // This sender is not the uplink, so the netmail could go on; the Via line with 2:280/1 is the
  // only reason to stop it.
  t = import::transit_of(cfg, m, FtnAddress{2, 280, 2, 0});
  EXPECT_EQ(import::transit_error(t),
            "ERROR: Netmail from 2:280/2 to 3:633/2 not routed: it has passed here before");
}

}  // namespace
}  // namespace marlvex
