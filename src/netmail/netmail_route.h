// Netmail through the outbound. With ROUTE set and INTERFACE BINKLEY the
// mailer (binkd) reads no netmail folder: netmail leaves as packed messages
// in the netmail packet (NNNNnnnn.?ut) of its next hop, which this program
// chooses itself. Without them nothing here changes anything: netmail goes to
// the netmail folder as it always has.
//
// What goes where: a netmail to one of our own addresses stays here (the
// netmail folder, or the netmail base for received mail); one for a point of
// ours goes into that point's own files; one for a configured link straight
// to it, one for a point of a link to that link, anything else to the ROUTE
// node (outbound::choose_route).
//
// The packet of a hop is only changed while its busy flag is held; the
// router takes each hop's flag on first use and keeps it until release().
// So a caller first holds the flags of every hop it will need (a hop that
// binkd holds is busy, and the caller leaves that mail for the next run, so
// that nothing is lost or sent twice), then queues the messages, and flushes
// them into the packets (one rewrite per packet) before it records them as
// sent: its export pointer moved, its received packet deleted. A run killed
// between the flush and that record sends those messages once more on the
// next run; never none. The export stages them instead (stage()) and renames
// the new packets into place with its pointers, in one commit, so that its
// netmail goes exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "outbound/packets.h"
#include "frame/run.h"
#include "msgbase/inbound_message.h"
#include "outbound/msg_folder.h"
#include "netmail/write_netmail.h"
#include "outbound/bso_path.h"
#include "outbound/busy_flag.h"
#include "outbound/route.h"
#include "util/bytes.h"

namespace marlvex::netmail {

// Netmail leaves through the outbound: ROUTE is set and INTERFACE is BINKLEY.
bool routing_active(const config::Config& cfg);

// The way a netmail to the destination goes from here, by our main address,
// our AKAs, the configured links and ROUTE.
outbound::RouteChoice route_of(const config::Config& cfg, const config::FtnAddress& destination);

// The address a netmail made here is routed by: the destination its header
// names (the zone gate, when it is to go there), with the point of its TOPT
// line unless it goes to a zone gate.
config::FtnAddress netmail_destination(const config::Config& cfg, const NetmailOut& msg);

// The AKA that our packets to the hop come from (-1: the main address): the
// one its NODE's USE_AKA names, or for a point of ours that is no link the
// AKA that is its boss.
int hop_aka_index(const config::Config& cfg, const outbound::RouteChoice& hop);
const config::FtnAddress& hop_sending_address(const config::Config& cfg,
                                              const outbound::RouteChoice& hop);

// The header of the netmail packet for the hop: the run's date and time,
// from our address that the hop gets (hop_sending_address), to the hop. A
// point on either side is named in a type 2+ header (the capability word and
// the point fields); between two nodes the header is plain type 2, as every
// other packet of ours.
std::array<std::uint8_t, outbound::kPacketHeaderSize> netmail_packet_header(
    const config::Config& cfg, const outbound::PacketHeader& header_template,
    const outbound::RouteChoice& hop);

// The packed form of a netmail made here (a BBS user's, an AreaFix reply):
// the header fields of its stored form (netmail_form) with the attribute
// bits that travel (outbound::kPackedAttributeMask) and cost 0, then the same
// text, then the Via line, then the NUL.
std::vector<std::uint8_t> packed_netmail(const config::Config& cfg, const NetmailOut& msg,
                                         const std::string& serial, std::string_view via_line);

// The packed form of a received netmail passed on: its header fields as
// received (names as sent, the attribute bits that travel, cost 0), its text
// as received with the Via line appended on a line of its own, and the NUL.
std::vector<std::uint8_t> packed_transit(const msgbase::InboundMessage& msg, util::Bytes text,
                                         std::string_view via_line);

// The addresses that the control lines of a netmail text give: INTL (the
// destination and the origin, zone:net/node), TOPT and FMPT. The first line
// of each kind counts; a line whose address or number cannot be read counts
// as none.
struct KludgeAddresses {
  std::optional<config::FtnAddress> intl_destination;
  std::optional<config::FtnAddress> intl_origin;
  std::optional<std::uint16_t> topt;
  std::optional<std::uint16_t> fmpt;
};
KludgeAddresses read_kludge_addresses(util::Bytes text);

// The busy-flag state of a hop.
enum class HoldResult : std::uint8_t {
  kHeld,         // held by us from now until release()
  kBusy,         // someone else (binkd) holds it: leave its mail for the next run
  kUnplaceable,  // the hop has no place in the outbound (a zone above 4095)
};

// A netmail packet written anew under its temporary name (host paths).
struct StagedPacket {
  std::string temporary;
  std::string packet;
};

class NetmailRouter {
 public:
  // Inactive without routing_active(cfg). now dates the packet headers.
  // An active router first clears the busy flags that a killed run of ours
  // left at the configured links (the rule of outbound::BusyFlag), so that
  // binkd is not kept from them until some later run has netmail for them.
  NetmailRouter(const config::Config& cfg, std::time_t now);
  NetmailRouter(const NetmailRouter&) = delete;
  NetmailRouter& operator=(const NetmailRouter&) = delete;

  bool active() const { return active_; }
  outbound::RouteChoice route(const config::FtnAddress& destination) const {
    return route_of(cfg_, destination);
  }

  // Takes the hop's busy flag unless it is held already. A busy hop is told
  // on the console and in the log. A flag that cannot be made (the outbound
  // folder missing or not writable) is fatal: "Cannot open " and its path.
  HoldResult hold(frame::Run& run, const outbound::RouteChoice& hop);
  bool holds(const config::FtnAddress& hop) const;

  // Our Via line for a message packed now for the hop.
  std::string via_line(const outbound::RouteChoice& hop) const;
  // The flavour of a message made here for the hop: HOLD, IMM and CRASH of
  // the message, else the hop's FLOW_TYPE (normal for a point that is no link).
  outbound::Flavour flavour(const outbound::RouteChoice& hop, bool crash, bool hold,
                            bool immediate) const;

  // Adds a packed message for the hop, whose flag is held, to the packet of
  // the flavour at the next flush.
  void queue(const outbound::RouteChoice& hop, outbound::Flavour flavour,
             std::vector<std::uint8_t> message);
  bool has_queued() const;

  // Appends what is queued, each packet's messages in one go, and empties the
  // queue; the flags stay held. A packet that cannot be written is fatal
  // ("Cannot write to " and its path), so is a packet on disk that is damaged
  // ("ERROR: Netmail packet %s is damaged, not changed"): the caller has not
  // recorded the messages yet, and the next run makes them again.
  void flush(frame::Run& run);

  // The same for work that puts the packets in place as steps of its
  // commit: each packet's new form is written under its temporary name
  // beside it and put on disk (returned with the packet, host paths), the
  // packets themselves are not changed; the queue is emptied, the flags stay
  // held until the renames are done. Failures are fatal as for flush.
  std::vector<StagedPacket> stage(frame::Run& run);
  // The temporary names that stage() would write, for a record that removes
  // them should the run die before its commit.
  std::vector<std::string> staging_paths() const;

  // Gives every flag back. Messages still queued are dropped: flush first.
  void release();

 private:
  void clear_stale_flags();
  void write_queued(frame::Run& run, std::vector<StagedPacket>* staged);
  struct Hop {
    outbound::RouteChoice route;
    outbound::BusyFlag flag;
    std::map<outbound::Flavour, std::vector<std::uint8_t>> queued;
    std::map<outbound::Flavour, int> counts;
  };
  Hop* find(const config::FtnAddress& hop);
  const Hop* find(const config::FtnAddress& hop) const;

  const config::Config& cfg_;
  bool active_ = false;
  outbound::PacketHeader header_template_;
  std::time_t now_ = 0;
  std::vector<Hop> hops_;
};

enum class SendResult : std::uint8_t {
  kFolder,   // written to the netmail folder (no routing, or to one of our own addresses)
  kQueued,   // queued for its hop's packet
  kBusy,     // its hop is busy: nothing written, the caller keeps the message for later
  kNotSent,  // its hop has no place in the outbound: reported, not sent
};

// Sends a netmail made here: through the router when it is active and the
// message is not for us, else with write_netmail; with folder_files, a
// message for the netmail folder is made (make_netmail_file) and added
// there instead, for the caller to write.
SendResult send_netmail(frame::Run& run, outbound::MsgFolder& folder, NetmailRouter* router,
                        const NetmailOut& msg, std::vector<MsgFile>* folder_files = nullptr);

}  // namespace marlvex::netmail
