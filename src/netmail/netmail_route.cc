/*
 * Sends netmail through a Binkley-style outbound: it picks the next hop for a destination, packs
 * the message and adds it to that hop's packet. The router's calls build on each other: route
 * names the hop, hold takes its busy flag and makes its entry in hops_, queue gathers packed bytes
 * there by flavour, and flush or stage writes them out. The flags stay with the entries until
 * release, so the packets are written while their hops are held. Without active routing, or for a
 * destination that is local or has no route, the message goes to the netmail folder instead.
 */
#include "netmail/netmail_route.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "outbound/msgid.h"
#include "frame/output.h"
#include "host/file.h"
#include "outbound/netmail_packet.h"
#include "outbound/packed_attributes.h"
#include "outbound/via.h"
#include "util/format.h"

namespace marlvex::netmail {

namespace {

constexpr std::uint8_t kCrashLow = 0x02;       // attribute low byte: Crash
constexpr std::uint8_t kHoldHigh = 0x02;       // attribute high byte: HoldForPickup
constexpr std::uint8_t kImmediateHigh = 0x04;  // attribute high byte: the request for IMM
constexpr std::uint16_t kCapabilityType2Plus = 0x0001;
constexpr char kProgram[] = "Marlvex";

void append(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// The address of a point's boss: net 5, node 6, point 7 becomes net 5, node 6, point 0.
config::FtnAddress node_of(config::FtnAddress a) {
  a.point = 0;
  return a;
}

std::string version_text() {
  return std::string(1, frame::kVersionMajor) + "." + std::string(1, frame::kVersionMinor);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes blanks, then one to five digits, then a blank or the end. "12 x" gives 12; "12x" gives
// nullopt, and so does "123456", whose sixth digit stands where a blank must be.
std::optional<std::uint16_t> read_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  unsigned long v = 0;
  std::size_t start = i;
  // Five digits keep v below 100000, so it cannot overflow before the check against 0xFFFF, which
  // turns away 65536 to 99999.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 5)
    v = v * 10 + static_cast<unsigned long>(s[i++] - '0');
  if (i == start || v > 0xFFFF) return std::nullopt;
  if (i < s.size() && !is_blank(s[i])) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The next blank-separated word of s from pos.
std::string_view next_word(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_blank(s[pos])) ++pos;
  // At the end of s the word comes out empty and pos stays there, so a caller can ask for the next
  // word without checking first.
  std::size_t start = pos;
  while (pos < s.size() && !is_blank(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

}  // namespace

// Both are needed: a route in the configuration and the Binkley interface. Otherwise send_netmail
// puts everything into the netmail folder.
bool routing_active(const config::Config& cfg) {
  return cfg.route.has_value() && cfg.interface == config::Interface::kBinkley;
}

// The links are passed one for one in table order, because the link_index of the choice is used
// later as an index into cfg.nodes.
outbound::RouteChoice route_of(const config::Config& cfg, const config::FtnAddress& destination) {
  std::vector<config::FtnAddress> akas;
  for (const config::AkaEntry& aka : cfg.akas) akas.push_back(aka.address);
  std::vector<config::FtnAddress> links;
  for (const config::NodeEntry& node : cfg.nodes) links.push_back(node.address);
  return outbound::choose_route(cfg.origin, akas, links, cfg.route, destination);
}

// Where the message has to go first, which may differ from the address it names. The message form
// is built only for its header, so the serial can stay empty.
config::FtnAddress netmail_destination(const config::Config& cfg, const NetmailOut& msg) {
  const outbound::StoredMessage h = netmail_form(cfg, msg, "").header;
  config::FtnAddress dest{h.dest_zone, h.dest_net, h.dest_node, 0};
  // A net or node in the form that differs from the message's own means that the form addresses a
  // zone gate. The point belongs to the final address and would be wrong on the gate, so it is
  // left at 0 then.
  const bool to_zone_gate =
      h.dest_net != msg.header.dest_net || h.dest_node != msg.header.dest_node;
  if (!to_zone_gate) dest.point = msg.dest_point;
  return dest;
}

// The index of the AKA we use towards the hop, or -1 for the main address. The main address is
// tried before the AKAs, and it is also the answer when no address of ours is the boss.
int hop_aka_index(const config::Config& cfg, const outbound::RouteChoice& hop) {
  if (hop.link_index >= 0 && hop.link_index < cfg.node_count())
    return outbound::sending_aka_index(cfg, cfg.nodes[hop.link_index]);
  // A point of ours that is no link: the address that is its boss.
  const config::FtnAddress boss = node_of(hop.hop);
  if (cfg.origin == boss) return -1;
  for (int i = 0; i < cfg.aka_count(); ++i)
    if (cfg.akas[i].address == boss) return i;
  return -1;
}

// Gives a reference into cfg, so the configuration must outlive its use.
const config::FtnAddress& hop_sending_address(const config::Config& cfg,
                                              const outbound::RouteChoice& hop) {
  const int i = hop_aka_index(cfg, hop);
  return i < 0 ? cfg.origin : cfg.akas[i].address;
}

std::array<std::uint8_t, outbound::kPacketHeaderSize> netmail_packet_header(
    const config::Config& cfg, const outbound::PacketHeader& header_template,
    const outbound::RouteChoice& hop) {
  // A copy, so that one hop's addresses and password do not get into the next hop's header.
  outbound::PacketHeader h = header_template;
  const config::FtnAddress& from = hop_sending_address(cfg, hop);
  outbound::address_packet_header(h, from, hop.hop);
  // The zone and point fields are filled, and the capability word set, only when one side is a
  // point; between two plain nodes they keep the template's values.
  if (from.point != 0 || hop.hop.point != 0) {
    h.capability = kCapabilityType2Plus;
    // The copy holds the same word with its bytes swapped: 0x0001 becomes 0x0100.
    h.capability_copy = static_cast<std::uint16_t>(kCapabilityType2Plus << 8);
    h.ext_orig_zone = from.zone;
    h.ext_dest_zone = hop.hop.zone;
    h.orig_point = from.point;
    h.dest_point = hop.hop.point;
  }
  // Only a hop from the node table has a password to set; a point of ours that is no link gets
  // none.
  if (hop.link_index >= 0 && hop.link_index < cfg.node_count())
    outbound::set_packet_password(h, cfg.nodes[hop.link_index]);
  return outbound::encode_packet_header(h);
}

// Builds one whole message for a packet: header, text, Via line and the NUL that ends it. The Via
// line must come before that NUL, or a reader would take it for the start of the next message.
std::vector<std::uint8_t> packed_netmail(const config::Config& cfg, const NetmailOut& msg,
                                         const std::string& serial, std::string_view via_line) {
  const NetmailForm form = netmail_form(cfg, msg, serial);
  outbound::PackedMessage m;
  m.orig_node = form.header.orig_node;
  m.dest_node = form.header.dest_node;
  m.orig_net = form.header.orig_net;
  m.dest_net = form.header.dest_net;
  m.attribute = outbound::packed_attributes(form.header.attribute);
  m.cost = 0;
  m.date = form.header.date;
  m.to = form.header.to;
  m.from = form.header.from;
  m.subject = form.header.subject;
  std::vector<std::uint8_t> out = outbound::encode_packed_message(m);
  out.insert(out.end(), form.text.begin(), form.text.end());
  append(out, via_line);
  out.push_back(0);
  return out;
}

// Packs a message that only passes through. Addresses come from its packed header bytes and the
// names from the as-sent fields, so they go on as they came in; only the attribute is filtered and
// the cost set to 0.
std::vector<std::uint8_t> packed_transit(const msgbase::InboundMessage& msg, util::Bytes text,
                                         std::string_view via_line) {
  outbound::PackedMessage m;
  m.orig_node = util::get_le16(msg.header, msgbase::kHeaderOrigNodeOffset);
  m.dest_node = util::get_le16(msg.header, msgbase::kHeaderDestNodeOffset);
  m.orig_net = util::get_le16(msg.header, msgbase::kHeaderOrigNetOffset);
  m.dest_net = util::get_le16(msg.header, msgbase::kHeaderDestNetOffset);
  m.attribute = outbound::packed_attributes(msg.attribute);
  m.cost = 0;
  m.date = msg.date;
  m.to = msg.to_as_sent;
  m.from = msg.from_as_sent;
  m.subject = msg.subject;
  std::vector<std::uint8_t> out = outbound::encode_packed_message(m);
  // The text up to its first NUL; the Via line starts a line of its own.
  auto nul = std::find(text.begin(), text.end(), std::uint8_t{0});
  out.insert(out.end(), text.begin(), nul);
  // An empty text has no byte before nul, so that is tested first. "abc" gets a CR added, while
  // "abc" with a CR or LF behind it gets none.
  if (nul != text.begin() && *(nul - 1) != '\r' && *(nul - 1) != '\n') out.push_back('\r');
  append(out, via_line);
  out.push_back(0);
  return out;
}

// Goes through the text line by line up to the first NUL. The first usable line of each kind
// counts: an INTL line with a bad address, or a TOPT or FMPT line with a bad number, sets nothing
// and leaves room for a later one.
KludgeAddresses read_kludge_addresses(util::Bytes text) {
  KludgeAddresses k;
  std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  all = all.substr(0, all.find('\0'));
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t end = all.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(i, end - i);
    i = end + 1;
    // The layout is byte 1, a key of four letters, a blank, then the value from index 6. In "FMPT
    // 7" after the byte 1, the key is at 1 to 4, the blank at 5 and "7" at 6. The empty line
    // between CR and LF is dropped by the size test.
    if (line.size() < 6 || line[0] != '\x01' || !is_blank(line[5])) continue;
    std::string_view key = line.substr(1, 4);
    std::string_view rest = line.substr(6);
    if (key == "INTL" && !k.intl_destination) {
      std::size_t pos = 0;
      // INTL names the destination first and the origin second. Both must parse, so the two fields
      // are set together or not at all.
      auto dest = outbound::parse_full_address(next_word(rest, pos));
      auto orig = outbound::parse_full_address(next_word(rest, pos));
      if (dest && orig) {
        k.intl_destination = node_of(*dest);
        k.intl_origin = node_of(*orig);
      }
    } else if (key == "TOPT" && !k.topt) {
      k.topt = read_number(rest);
    } else if (key == "FMPT" && !k.fmpt) {
      k.fmpt = read_number(rest);
    }
  }
  return k;
}

NetmailRouter::NetmailRouter(const config::Config& cfg, std::time_t now)
    : cfg_(cfg), active_(routing_active(cfg)), now_(now) {
  std::tm tm{};
  ::localtime_r(&now, &tm);
  outbound::PacketHeader& h = header_template_;
  h.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  // The year is made a full one, but the month stays 0 to 11, as the packet header counts it:
  // January is 0.
  h.month = static_cast<std::uint16_t>(tm.tm_mon);
  h.day = static_cast<std::uint16_t>(tm.tm_mday);
  h.hour = static_cast<std::uint16_t>(tm.tm_hour);
  h.minute = static_cast<std::uint16_t>(tm.tm_min);
  h.second = static_cast<std::uint16_t>(tm.tm_sec);
  if (active_) clear_stale_flags();
}

// Runs once, from the constructor, over the configured links. A link without a flag file is passed
// over, so no flag is created just to be removed.
void NetmailRouter::clear_stale_flags() {
  for (const config::NodeEntry& n : cfg_.nodes) {
    outbound::PlaceResult place = outbound::node_outbound(cfg_.packet, cfg_.origin.zone, n.address);
    if (place.error != outbound::PlaceError::kNone ||
        !host::file_exists(place.where.file(outbound::FileKind::kBusy)))
      continue;
    // Taking the flag clears a stale one of ours; the flag goes again at once.
    // Anyone else's stays as it is.
    outbound::BusyFlag::take(place.where).release();
  }
}

NetmailRouter::Hop* NetmailRouter::find(const config::FtnAddress& hop) {
  for (Hop& h : hops_)
    if (h.route.hop == hop) return &h;
  return nullptr;
}

const NetmailRouter::Hop* NetmailRouter::find(const config::FtnAddress& hop) const {
  for (const Hop& h : hops_)
    if (h.route.hop == hop) return &h;
  return nullptr;
}

bool NetmailRouter::holds(const config::FtnAddress& hop) const { return find(hop) != nullptr; }

// Must succeed before queue is called for the hop. A hop already held is answered from hops_
// without taking its flag twice; a busy one leaves no entry, so the next message for it tries
// again.
HoldResult NetmailRouter::hold(frame::Run& run, const outbound::RouteChoice& hop) {
  if (holds(hop.hop)) return HoldResult::kHeld;
  outbound::PlaceResult place = outbound::node_outbound(cfg_.packet, cfg_.origin.zone, hop.hop);
  // This concerns only the one destination, so the caller decides; any other failure to find the
  // place ends the run.
  if (place.error == outbound::PlaceError::kZoneTooLarge) return HoldResult::kUnplaceable;
  if (place.error != outbound::PlaceError::kNone)
    frame::fatal_error(run.out, frame::kCannotOpen + cfg_.packet, frame::SystemError::kNone);
  outbound::BusyFlag flag = outbound::BusyFlag::take(place.where);
  switch (flag.state()) {
    case outbound::BusyState::kHeld:
      break;
    case outbound::BusyState::kBusy: {
      const std::string text =
          "Net_mail : " + config::address_text(hop.hop) + " is busy, its netmail waits";
      frame::print(run.out, " (%s busy)", config::address_text(hop.hop).c_str());
      frame::log_new_line(run.out);
      frame::log_write(run.out, text);
      return HoldResult::kBusy;
    }
    default:
      // Calls since the failure may have changed errno; the error kept by the flag is put back for
      // the report.
      errno = flag.error();
      frame::fatal_error(run.out, frame::kCannotOpen + flag.path());
  }
  // The entry now owns the flag, which stays taken until release.
  hops_.push_back(Hop{hop, std::move(flag), {}, {}});
  return HoldResult::kHeld;
}

// Uses the same sending address as the packet header, and the time given to the constructor, so
// all Via lines of one router carry the same time.
std::string NetmailRouter::via_line(const outbound::RouteChoice& hop) const {
  const int aka = hop_aka_index(cfg_, hop);
  return outbound::format_via(hop_sending_address(cfg_, hop), outbound::domain_of(cfg_, aka), now_,
                              kProgram, version_text());
}

// The link's flow type counts beside the message's own bits; a hop that is no link counts as
// normal.
outbound::Flavour NetmailRouter::flavour(const outbound::RouteChoice& hop, bool crash, bool hold,
                                         bool immediate) const {
  config::FlowType flow = config::FlowType::kNormal;
  if (hop.link_index >= 0 && hop.link_index < cfg_.node_count())
    flow = cfg_.nodes[hop.link_index].flow_type;
  return outbound::netmail_flavour(crash, hold, immediate, flow);
}

void NetmailRouter::queue(const outbound::RouteChoice& hop, outbound::Flavour flavour,
                          std::vector<std::uint8_t> message) {
  Hop* h = find(hop.hop);
  if (h == nullptr) return;  // never: callers hold the flag first
  // Messages of one flavour are joined into one run of bytes, which later goes into a single
  // packet; counts serves the log line.
  std::vector<std::uint8_t>& bytes = h->queued[flavour];
  bytes.insert(bytes.end(), message.begin(), message.end());
  ++h->counts[flavour];
}

// An entry in queued is made only by queue and cleared after writing, so a map that is not empty
// means mail still to be written.
bool NetmailRouter::has_queued() const {
  return std::any_of(hops_.begin(), hops_.end(), [](const Hop& h) { return !h.queued.empty(); });
}

void NetmailRouter::flush(frame::Run& run) { write_queued(run, nullptr); }

// Names the temporary files that stage would write for the present queue. Ask before stage, which
// empties the queue.
std::vector<std::string> NetmailRouter::staging_paths() const {
  std::vector<std::string> paths;
  for (const Hop& h : hops_)
    for (const auto& entry : h.queued)
      paths.push_back(
          outbound::netmail_staging_path(outbound::netmail_packet_path(h.flag, entry.first)));
  return paths;
}

// Writes to temporary files and returns each with the packet path it is meant for; putting them in
// place is left to the caller.
std::vector<StagedPacket> NetmailRouter::stage(frame::Run& run) {
  std::vector<StagedPacket> staged;
  write_queued(run, &staged);
  return staged;
}

// With staged null the bytes are appended to the packets themselves. Each hop and flavour has a
// packet of its own, with a header made for that hop.
void NetmailRouter::write_queued(frame::Run& run, std::vector<StagedPacket>* staged) {
  for (Hop& h : hops_) {
    for (auto& [flavour, bytes] : h.queued) {
      const auto header = netmail_packet_header(cfg_, header_template_, h.route);
      outbound::AppendResult r = staged != nullptr
                                     ? outbound::stage_netmail(h.flag, flavour, header, bytes)
                                     : outbound::append_netmail(h.flag, flavour, header, bytes);
      if (staged != nullptr && r.status == outbound::AppendStatus::kWritten)
        staged->push_back({r.temporary, r.path});
      switch (r.status) {
        case outbound::AppendStatus::kWritten:
        case outbound::AppendStatus::kNoMessages:
          break;
        case outbound::AppendStatus::kDamaged:
          frame::fatal_error(
              run.out,
              util::format("ERROR: Netmail packet %s is damaged, not changed", r.path.c_str()),
              frame::SystemError::kNone);
        case outbound::AppendStatus::kIoError:
          frame::fatal_write_error(run.out, r.path, r.error);
        default:
          frame::fatal_error(run.out, frame::kCannotWrite + r.path, frame::SystemError::kNone);
      }
      frame::log_new_line(run.out);
      // Only the file name is logged. Without a "/" rfind gives npos, and npos + 1 wraps to 0, so
      // the whole path is shown.
      frame::log_write(
          run.out, util::format("Outbound : %s, %d netmail",
                                r.path.substr(r.path.rfind('/') + 1).c_str(), h.counts[flavour]));
    }
    // Emptied so that a second flush does not write the same mail again; the hop stays held and
    // can take more.
    h.queued.clear();
    h.counts.clear();
  }
}

// Drops the entries with their flags and any bytes still queued, so flush or stage has to come
// first.
void NetmailRouter::release() { hops_.clear(); }

// On kBusy the message is neither queued nor put into the folder, so the caller must still have it
// for a later try. kNotSent has already been reported here.
SendResult send_netmail(frame::Run& run, outbound::MsgFolder& folder, NetmailRouter* router,
                        const NetmailOut& msg, std::vector<MsgFile>* folder_files) {
  // With folder_files the file is only made and handed to the caller to write later; without it,
  // it is written at once.
  const auto to_folder = [&] {
    if (folder_files != nullptr)
      folder_files->push_back(make_netmail_file(run, folder, msg));
    else
      write_netmail(run, folder, msg);
    return SendResult::kFolder;
  };
  if (router == nullptr || !router->active()) return to_folder();
  const config::FtnAddress dest = netmail_destination(run.cfg, msg);
  const outbound::RouteChoice hop = router->route(dest);
  if (hop.kind == outbound::RouteKind::kLocal || hop.kind == outbound::RouteKind::kNoRoute)
    return to_folder();
  switch (router->hold(run, hop)) {
    case HoldResult::kHeld:
      break;
    case HoldResult::kBusy:
      return SendResult::kBusy;
    case HoldResult::kUnplaceable:
      frame::report_error(
          run.out,
          util::format("ERROR: Netmail to %s not sent: %s has no place in the "
                       "outbound",
                       config::address_text(dest).c_str(), config::address_text(hop.hop).c_str()));
      return SendResult::kNotSent;
  }
  // The address the message names, for screen and log; the route was chosen for dest, which may be
  // a zone gate.
  const config::FtnAddress shown{destination_zone(msg), msg.header.dest_net, msg.header.dest_node,
                                 msg.dest_point};
  frame::print(run.out, " %s", config::address_text(shown).c_str());
  frame::log_new_line(run.out);
  frame::log_write(run.out, "Net_mail : " + config::address_text(shown) + " via " +
                                config::address_text(hop.hop));
  std::vector<std::uint8_t> packed =
      packed_netmail(run.cfg, msg, outbound::msgid_serial(), router->via_line(hop));
  const outbound::Flavour flavour = router->flavour(hop, (msg.attribute_low & kCrashLow) != 0,
                                                    (msg.attribute_high & kHoldHigh) != 0,
                                                    (msg.attribute_high & kImmediateHigh) != 0);
  // The message is only in memory until flush or stage, so kQueued does not yet mean that it is on
  // disk.
  router->queue(hop, flavour, std::move(packed));
  return SendResult::kQueued;
}

}  // namespace marlvex::netmail
