/*
 * Picks the hop for a destination by testing it in a fixed order: our own addresses, our points,
 * the links, a point's boss, then the ROUTE node. The choice depends on the arguments alone, and
 * the returned index refers to the caller's links span.
 */
#include "outbound/route.h"

namespace marlvex::outbound {

namespace {

int find_link(std::span<const config::FtnAddress> links, const config::FtnAddress& a) {
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i] == a) return static_cast<int>(i);
  return -1;
}

config::FtnAddress node_of(config::FtnAddress a) {
  a.point = 0;
  return a;
}

}  // namespace

RouteChoice choose_route(const config::FtnAddress& main, std::span<const config::FtnAddress> akas,
                         std::span<const config::FtnAddress> links,
                         const std::optional<config::FtnAddress>& route,
                         const config::FtnAddress& destination) {
  config::FtnAddress dest = destination;
  if (dest.zone == 0) dest.zone = main.zone;

  // Both flags are gathered over all AKAs before either is tested, so an exact match beats the
  // point rule. With main 2:280/1 and AKA 2:280/1.5, destination 2:280/1.5 sets both and is
  // kLocal.
  bool ours = dest == main;
  bool our_point = dest.point != 0 && main.point == 0 && node_of(dest) == main;
  for (const auto& aka : akas) {
    ours = ours || dest == aka;
    our_point = our_point || (dest.point != 0 && aka.point == 0 && node_of(dest) == aka);
  }
  if (ours) return {RouteKind::kLocal, dest, -1};
  if (our_point) return {RouteKind::kOurPoint, dest, find_link(links, dest)};

  if (int i = find_link(links, dest); i >= 0) return {RouteKind::kDirect, dest, i};
  if (dest.point != 0) {
    config::FtnAddress boss = node_of(dest);
    if (int i = find_link(links, boss); i >= 0) return {RouteKind::kBoss, boss, i};
  }
  // The ROUTE node need not be a link; the index is then -1.
  if (route) return {RouteKind::kUplink, *route, find_link(links, *route)};
  return {RouteKind::kNoRoute, {}, -1};
}

}  // namespace marlvex::outbound
