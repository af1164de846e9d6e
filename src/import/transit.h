// Netmail in transit. With routing on (netmail/netmail_route.h), a netmail
// in a received packet that is addressed to none of our addresses is not
// stored here: it goes on to its next hop, as received, with a Via line of
// ours appended; one for a point of ours goes to that point. A netmail that
// would go back to the link that sent the packet, or that carries a Via line
// naming one of our addresses (it has been here before), is stored in the
// netmail base with an error line instead, so that a loop never goes round.
//
// Exactly once: before the first message of a packet is tossed, the busy
// flags of every hop its netmail needs (the transit mail's, and that of the
// replies to the AreaFix requests in it) are taken; when binkd holds one, the
// packet is left whole in WORK for the next run. The hops' packets are
// written beside themselves while the packet's messages are put on disk,
// and renamed into place by the steps of the packet's commit (make_durable),
// the flags held until those are done: the transit mail leaves once, with
// the packet that brought it.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "frame/run.h"
#include "import/tosser.h"
#include "msgbase/inbound_message.h"
#include "outbound/route.h"

namespace marlvex::import {

enum class TransitKind : std::uint8_t {
  kLocal,       // for one of our own addresses: stored here as always
  kRouted,      // passed on to route.hop
  kBack,        // its hop is the link that sent the packet
  kPassedHere,  // it carries a Via line of ours
  kNoPlace,     // its hop has no place in the outbound (a zone above 4095)
};

struct Transit {
  TransitKind kind = TransitKind::kLocal;
  config::FtnAddress destination;
  config::FtnAddress origin;
  outbound::RouteChoice route;
};

// The destination of a received netmail, from its text as received: the
// destination of its INTL line when it has one; else the net and node of its
// header, in the zone of our address with that net and node, or else in the
// zone of the packet's origin (when the header gives one), or else in our
// main zone; the point from its TOPT line.
config::FtnAddress received_destination(const config::Config& cfg,
                                        const msgbase::InboundMessage& msg,
                                        const std::optional<config::FtnAddress>& packet_origin);

// Its origin: the zone of its INTL line's origin (else the main zone), the
// net and node of its header, the point of its FMPT line. For a request to
// AreaFix it is the requester, whom the reply goes to.
config::FtnAddress received_origin(const config::Config& cfg, const msgbase::InboundMessage& msg);

// Whether the hop is the link that sent the packet: net and node equal, the
// zone too when the packet's header names one, the points equal.
bool is_packet_sender(const config::FtnAddress& hop, const config::FtnAddress& packet_origin);

// What becomes of a received netmail, decided from its text as read, before
// anything has changed it.
Transit transit_of(const config::Config& cfg, const msgbase::InboundMessage& msg,
                   const std::optional<config::FtnAddress>& packet_origin);

// The error line of a netmail that is stored instead of routed on.
std::string transit_error(const Transit& t);

// Reads the packet at path and holds the busy flag of every hop that its
// netmail needs. False, with every flag given back and the wait told on the
// console and in the log, when one is busy: the packet waits for the next run.
bool hold_packet_hops(frame::Run& run, ImportState& state, const std::string& path,
                      const std::string& name);

// Before the netmail state.message is converted: routes it on and returns
// true when it is transit mail; otherwise returns false, with
// state.netmail_note set to the error line when it must not go on.
bool pass_on_transit(frame::Run& run, ImportState& state, const std::string& packet_name);

}  // namespace marlvex::import
