// The route choice: local, our points, direct links, a point's boss, the
// uplink, or nowhere.
#include "outbound/route.h"

#include <gtest/gtest.h>

#include <vector>

namespace marlvex::outbound {
namespace {

using config::FtnAddress;

// Runs choose_route over one fixed set of AKAs and links while the main address, the uplink and
// the destination change. The rows pin the order of the rules: 2:280/1 is link 5 as well as our
// main address and must still come out as kLocal, and 2:280/1.9 must be kOurPoint although its
// boss is that same link 5.
TEST(ChooseRoute, Table) {
  const FtnAddress node_main{2, 280, 1, 0};
  const FtnAddress point_main{2, 280, 1, 5};
  // The second AKA is a point under node_main. An exact match with an AKA has to win over the rule
  // for our points, so 2:280/1.3 is local while 2:280/1.9 is not.
  const std::vector<FtnAddress> akas = {{1, 105, 1, 0}, {2, 280, 1, 3}};
  // 0: a node; 1: our point; 2: a node in zone 1; 3: the uplink; 4: a
  // foreign point; 5: our boss when we are a point.
  const std::vector<FtnAddress> links = {{2, 280, 2, 0}, {2, 280, 1, 7}, {1, 105, 42, 0},
                                         {2, 281, 5, 0}, {2, 290, 3, 4}, {2, 280, 1, 0}};
  const std::optional<FtnAddress> uplink = FtnAddress{2, 281, 5, 0};
  const std::optional<FtnAddress> none;

  struct Case {
    const char* what;
    FtnAddress main;
    // Empty when no ROUTE is configured. An unknown node then ends as kNoRoute, while our own
    // points and the points of a link are still reached.
    std::optional<FtnAddress> route;
    FtnAddress dest;
    RouteKind kind;
    FtnAddress hop;
    // Index in links of the hop, not of the destination, or -1 when the hop is no link: 2:280/2.5
    // goes to its boss 2:280/2 and gives 0. Reordering links changes these numbers.
    int link;
  };
  const RouteKind kLocal = RouteKind::kLocal, kOurPoint = RouteKind::kOurPoint,
                  kDirect = RouteKind::kDirect, kBoss = RouteKind::kBoss,
                  kUplink = RouteKind::kUplink, kNoRoute = RouteKind::kNoRoute;
  // clang-format off
  const Case cases[] = {
      {"our main address",            node_main, uplink, {2, 280, 1, 0},  kLocal,    {2, 280, 1, 0},  -1},
      {"zone 0 is the main zone",     node_main, uplink, {0, 280, 1, 0},  kLocal,    {2, 280, 1, 0},  -1},
      {"an AKA",                      node_main, uplink, {1, 105, 1, 0},  kLocal,    {1, 105, 1, 0},  -1},
      {"an AKA that is a point",      node_main, uplink, {2, 280, 1, 3},  kLocal,    {2, 280, 1, 3},  -1},
      {"our point, a link",           node_main, uplink, {2, 280, 1, 7},  kOurPoint, {2, 280, 1, 7},   1},
      {"our point, not a link",       node_main, uplink, {2, 280, 1, 9},  kOurPoint, {2, 280, 1, 9},  -1},
      {"a point of an AKA",           node_main, uplink, {1, 105, 1, 2},  kOurPoint, {1, 105, 1, 2},  -1},
      {"our point, no ROUTE",         node_main, none,   {2, 280, 1, 9},  kOurPoint, {2, 280, 1, 9},  -1},
      {"a link",                      node_main, uplink, {2, 280, 2, 0},  kDirect,   {2, 280, 2, 0},   0},
      {"a link in another zone",      node_main, uplink, {1, 105, 42, 0}, kDirect,   {1, 105, 42, 0},  2},
      {"the uplink itself",           node_main, uplink, {2, 281, 5, 0},  kDirect,   {2, 281, 5, 0},   3},
      {"a point link of another node", node_main, uplink, {2, 290, 3, 4}, kDirect,   {2, 290, 3, 4},   4},
      {"a point of a link",           node_main, uplink, {2, 280, 2, 5},  kBoss,     {2, 280, 2, 0},   0},
      {"a point of a link, no ROUTE", node_main, none,   {1, 105, 42, 1}, kBoss,     {1, 105, 42, 0},  2},
      {"another point of a node that is no link",
                                      node_main, uplink, {2, 290, 3, 5},  kUplink,   {2, 281, 5, 0},   3},
      {"an unknown node",             node_main, uplink, {3, 633, 2, 0},  kUplink,   {2, 281, 5, 0},   3},
      {"a link's numbers in another zone",
                                      node_main, uplink, {3, 280, 2, 0},  kUplink,   {2, 281, 5, 0},   3},
      {"an unknown node, no ROUTE",   node_main, none,   {3, 633, 2, 0},  kNoRoute,  {},              -1},
      // When we are a point, the other points of our boss are not ours.
      {"we are a point: ourselves",   point_main, uplink, {2, 280, 1, 5}, kLocal,    {2, 280, 1, 5},  -1},
      {"we are a point: our boss",    point_main, uplink, {2, 280, 1, 0}, kDirect,   {2, 280, 1, 0},   5},
      {"we are a point: a fellow point", point_main, uplink, {2, 280, 1, 8}, kBoss,  {2, 280, 1, 0},   5},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RouteChoice r = choose_route(c.main, akas, links, c.route, c.dest);
    EXPECT_EQ(r.kind, c.kind);
    // The row without a route has an empty hop as filler, so only its kind and its link index of
    // -1 are checked.
    if (c.kind != RouteKind::kNoRoute) {
      EXPECT_EQ(config::address_text(r.hop), config::address_text(c.hop));
    }
    EXPECT_EQ(r.link_index, c.link);
  }
}

}  // namespace
}  // namespace marlvex::outbound
