// Where a netmail goes from this system: the route choice, a pure function of
// our addresses, the configured link nodes, the ROUTE node and the
// destination. The first row that applies decides:
//
//   destination                                   goes                hop
//   our main address or an AKA (exactly)          kLocal: not routed  -
//   a point of one of our node addresses          kOurPoint           the point itself
//   a configured link                             kDirect             the link
//   a point whose node is a configured link       kBoss               that node
//   anything else, with ROUTE set                 kUplink             the ROUTE node
//   anything else, without ROUTE                  kNoRoute            -
//
// "Our node addresses" are the main address and AKAs whose point is 0: when
// the main address is itself a point, the other points of its boss are not
// ours. A point of ours goes into its own files in the outbound whether or
// not it is a configured link (link_index tells); it is never handed to the
// uplink, which would only send it back. Addresses compare in all four parts,
// and a destination zone of 0 stands for the main address's zone.
#pragma once

#include <optional>
#include <span>

#include "config/config.h"

namespace marlvex::outbound {

enum class RouteKind : std::uint8_t { kLocal, kOurPoint, kDirect, kBoss, kUplink, kNoRoute };

struct RouteChoice {
  RouteKind kind = RouteKind::kNoRoute;
  config::FtnAddress hop;  // the address whose outbound files get the message
  int link_index = -1;     // the hop's place among the links, or -1
};

RouteChoice choose_route(const config::FtnAddress& main, std::span<const config::FtnAddress> akas,
                         std::span<const config::FtnAddress> links,
                         const std::optional<config::FtnAddress>& route,
                         const config::FtnAddress& destination);

}  // namespace marlvex::outbound
