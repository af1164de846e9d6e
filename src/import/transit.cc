/*
 * Decides for each received netmail whether it stays here or goes on to another system, and queues
 * what goes on. Both entry points rest on transit_of, which works out destination, origin and
 * route from the message and the packet's origin. hold_packet_hops reads the whole packet first
 * and takes the hops' busy flags through state.router; pass_on_transit then decides again message
 * by message and queues through the same router. Because both passes give transit_of the same
 * inputs, the hops held in the first are those asked for in the second.
 */
#include "import/transit.h"

#include <vector>

#include "frame/output.h"
#include "host/file.h"
#include "import/packet_reader.h"
#include "import/packet_stream.h"
#include "netmail/areafix.h"
#include "netmail/netmail_route.h"
#include "outbound/via.h"
#include "util/bytes.h"
#include "util/format.h"

namespace marlvex::import {

namespace {

util::Bytes text_of(const msgbase::InboundMessage& msg) { return util::Bytes(msg.text); }

// The main address comes first, then the AKAs as configured; transit_of looks for any of them in
// the Via lines.
std::vector<config::FtnAddress> our_addresses(const config::Config& cfg) {
  std::vector<config::FtnAddress> ours{cfg.origin};
  for (const config::AkaEntry& aka : cfg.akas) ours.push_back(aka.address);
  return ours;
}

// The zone of our address with that net and node, if one has them.
std::optional<std::uint16_t> our_zone_of(const config::Config& cfg, std::uint16_t net,
                                         std::uint16_t node) {
  // The main address is tried before the AKAs, so it decides when two of our addresses differ only
  // in zone: with main 2:5020/100 and AKA 7:5020/100, net 5020 node 100 gives zone 2.
  if (cfg.origin.net == net && cfg.origin.node == node) return cfg.origin.zone;
  for (const config::AkaEntry& aka : cfg.akas)
    if (aka.address.net == net && aka.address.node == node) return aka.address.zone;
  return std::nullopt;
}

// The hops that one netmail of a packet needs: its own when it goes on, its
// AreaFix reply's when it is a request to us.
void add_hops_of(const config::Config& cfg, const msgbase::InboundMessage& msg,
                 const std::optional<config::FtnAddress>& packet_origin, bool areafix,
                 std::vector<outbound::RouteChoice>& hops) {
  const Transit t = transit_of(cfg, msg, packet_origin);
  // Netmail of kind kBack or kPassedHere adds no hop, because it is stored here and needs no flag.
  // The same hop may be added several times.
  if (t.kind == TransitKind::kRouted) {
    hops.push_back(t.route);
  } else if (t.kind == TransitKind::kLocal && areafix && msg.to == netmail::kAreafixName) {
    // The reply travels to the requester, so the route is looked up for the request's origin, not
    // its destination.
    const outbound::RouteChoice reply = netmail::route_of(cfg, t.origin);
    if (reply.kind != outbound::RouteKind::kLocal && reply.kind != outbound::RouteKind::kNoRoute)
      hops.push_back(reply);
  }
}

}  // namespace

config::FtnAddress received_destination(const config::Config& cfg,
                                        const msgbase::InboundMessage& msg,
                                        const std::optional<config::FtnAddress>& packet_origin) {
  const netmail::KludgeAddresses k = netmail::read_kludge_addresses(text_of(msg));
  config::FtnAddress dest;
  if (k.intl_destination) {
    dest = *k.intl_destination;
  } else {
    dest.net = util::get_le16(msg.header, msgbase::kHeaderDestNetOffset);
    dest.node = util::get_le16(msg.header, msgbase::kHeaderDestNodeOffset);
    // Mail without INTL stays in a zone: ours when it names one of our
    // nodes, else the one of the link that sent it.
    if (auto zone = our_zone_of(cfg, dest.net, dest.node))
      dest.zone = *zone;
    else if (packet_origin && packet_origin->zone != 0)
      dest.zone = packet_origin->zone;
    else
      dest.zone = cfg.origin.zone;
  }
  // Set after both branches, so the point comes from TOPT even when INTL gave the rest; without
  // TOPT it is 0.
  dest.point = k.topt.value_or(0);
  return dest;
}

config::FtnAddress received_origin(const config::Config& cfg, const msgbase::InboundMessage& msg) {
  const netmail::KludgeAddresses k = netmail::read_kludge_addresses(text_of(msg));
  config::FtnAddress origin;
  // Only the zone is taken from INTL here, unlike in received_destination: INTL origin 2:5020/1
  // with header 5020/200 gives 2:5020/200.
  origin.zone = k.intl_origin ? k.intl_origin->zone : cfg.origin.zone;
  origin.net = util::get_le16(msg.header, msgbase::kHeaderOrigNetOffset);
  origin.node = util::get_le16(msg.header, msgbase::kHeaderOrigNodeOffset);
  origin.point = k.fmpt.value_or(0);
  return origin;
}

bool is_packet_sender(const config::FtnAddress& hop, const config::FtnAddress& packet_origin) {
  // A packet zone of 0 matches any zone: origin 0:5020/100 matches hop 2:5020/100, while origin
  // 1:5020/100 does not.
  return hop.net == packet_origin.net && hop.node == packet_origin.node &&
         (packet_origin.zone == 0 || hop.zone == packet_origin.zone) &&
         hop.point == packet_origin.point;
}

Transit transit_of(const config::Config& cfg, const msgbase::InboundMessage& msg,
                   const std::optional<config::FtnAddress>& packet_origin) {
  Transit t;
  t.destination = received_destination(cfg, msg, packet_origin);
  t.origin = received_origin(cfg, msg);
  t.route = netmail::route_of(cfg, t.destination);
  switch (t.route.kind) {
    case outbound::RouteKind::kLocal:
    // A destination without a route counts as local too, so such netmail is stored without an
    // error line.
    case outbound::RouteKind::kNoRoute:
      t.kind = TransitKind::kLocal;
      return t;
    default:
      break;
  }
  const std::vector<config::FtnAddress> ours = our_addresses(cfg);
  // A view into msg.text, not a copy; the Via scan below stops at the first NUL, or takes the
  // whole text when there is none.
  const std::string_view text(reinterpret_cast<const char*>(msg.text.data()), msg.text.size());
  // Tested before the Via lines, so netmail that meets both conditions is reported as going back,
  // with the hop named.
  if (packet_origin && is_packet_sender(t.route.hop, *packet_origin))
    t.kind = TransitKind::kBack;
  else if (outbound::scan_via(text.substr(0, text.find('\0')), ours).names_ours)
    t.kind = TransitKind::kPassedHere;
  else
    t.kind = TransitKind::kRouted;
  return t;
}

std::string transit_error(const Transit& t) {
  const std::string what = "ERROR: Netmail from " + config::address_text(t.origin) + " to " +
                           config::address_text(t.destination) + " not routed: ";
  switch (t.kind) {
    case TransitKind::kBack:
      return what + "it would go back to " + config::address_text(t.route.hop);
    case TransitKind::kPassedHere:
      return what + "it has passed here before";
    // pass_on_transit comes here with kNoPlace only; it never asks for a text for kLocal or
    // kRouted.
    default:
      return what + config::address_text(t.route.hop) + " has no place in the outbound";
  }
}

bool hold_packet_hops(frame::Run& run, ImportState& state, const std::string& path,
                      const std::string& name) {
  // A second look at the packet, with the reader the toss uses, so that it
  // finds the messages the toss will find.
  std::vector<outbound::RouteChoice> hops;
  // A packet that cannot be opened, or whose header is not read, yields no hops, and the function
  // returns true with nothing held.
  host::File file = host::File::open(path, "rb");
  if (file) {
    PacketStream in(file);
    msgbase::InboundMessage msg;
    DupeKey key;
    if (read_packet_header(in)) {
      for (;;) {
        MessageFaults faults;
        if (read_packed_message(in, msg, TossMode::kImport, run.cfg.origin.zone, key, &faults) !=
            MessageRead::kMessage)
          break;
        if (msg.netmail)
          add_hops_of(run.cfg, msg, state.packet_origin, state.areafix != nullptr, hops);
        // Checked after the message's hops are added: the message that lost sync still counts, but
        // nothing is read beyond it.
        if (faults.sync_lost) break;
      }
    }
  }
  for (const outbound::RouteChoice& hop : hops) {
    // Only kBusy makes the packet wait. An unplaceable hop is passed over here and turned into
    // kNoPlace by pass_on_transit.
    if (state.router->hold(run, hop) != netmail::HoldResult::kBusy) continue;
    // Flags taken for earlier hops in the list are given back too, since the packet stays whole
    // for the next run.
    state.router->release();
    end_counter_line(run, state);
    frame::print(run.out, "\nPacket %s waits for the next run\n", name.c_str());
    frame::log_new_line(run.out);
    frame::log_write(
        run.out, "Packet   : " + name + " waits, " + config::address_text(hop.hop) + " is busy");
    return false;
  }
  return true;
}

bool pass_on_transit(frame::Run& run, ImportState& state, const std::string& packet_name) {
  const msgbase::InboundMessage& msg = state.message;
  Transit t = transit_of(run.cfg, msg, state.packet_origin);
  // Returns with state.netmail_note untouched, so false alone does not mean an error; the note
  // tells the two cases apart.
  if (t.kind == TransitKind::kLocal) return false;
  if (t.kind == TransitKind::kRouted) {
    switch (state.router->hold(run, t.route)) {
      case netmail::HoldResult::kHeld: {
        // The reader keeps no more of a text than a base can hold.
        if (msg.text.size() >= kTextKeep) {
          end_counter_line(run, state);
          frame::report_error(
              run.out, util::format("ERROR: Netmail to %s in packet %s passed on cut to %zu bytes",
                                    config::address_text(t.destination).c_str(),
                                    packet_name.c_str(), msg.text.size()));
        }
        // Works on a copy of the text, so state.message stays as received.
        std::vector<std::uint8_t> packed =
            netmail::packed_transit(msg, text_of(msg), state.router->via_line(t.route));
        state.router->queue(t.route, state.router->flavour(t.route, false, false, false),
                            std::move(packed));
        frame::log_new_line(run.out);
        frame::log_write(run.out, "Transit  : " + config::address_text(t.destination) + " via " +
                                      config::address_text(t.route.hop));
        return true;
      }
      // fatal_error ends the run, so control does not fall into the next case.
      case netmail::HoldResult::kBusy:
        // The packet's hops were held before its first message; one that
        // was not is busy only if binkd took it since.
        frame::fatal_error(
            run.out,
            util::format("ERROR: Packet %s waits for the next run, %s is busy", packet_name.c_str(),
                         config::address_text(t.route.hop).c_str()),
            frame::SystemError::kNone);
      case netmail::HoldResult::kUnplaceable:
        // The new kind makes transit_error choose the text about the outbound.
        t.kind = TransitKind::kNoPlace;
        break;
    }
  }
  state.netmail_note = transit_error(t);
  end_counter_line(run, state);
  frame::report_error(run.out, state.netmail_note);
  return false;
}

}  // namespace marlvex::import
