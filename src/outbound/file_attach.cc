/*
 * Builds a netmail message that has the mailer send a finished bundle to a node: the bundle's path
 * travels as the subject, with the file-attach attribute set. The sender address is settled first,
 * then a message number is taken from the shared folder state, and the header and control lines
 * are gathered in one buffer. That buffer goes to store_msg_file in a single call, which either
 * puts the message in place or, while the folder defers, stages it for the caller to rename.
 */
#include <vector>

#include "outbound/bundle.h"
#include "outbound/msgid.h"
#include "outbound/packets.h"
#include "host/clock.h"
#include "outbound/stored_message.h"
#include "util/format.h"

namespace marlvex::outbound {

namespace {

// Copies only the characters, so no NUL gets in between the control lines.
void append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

int write_file_attach(frame::Run& run, outbound::MsgFolder& folder, const std::string& bundle_path,
                      int node_index, int aka_index) {
  const config::Config& cfg = run.cfg;
  const config::NodeEntry& node = cfg.nodes[node_index];
  // The subject must hold the whole path and its NUL, or the mailer would
  // look for a file that is not there.
  if (bundle_path.size() >= outbound::kStoredSubjectWidth)
    frame::fatal_error(run.out, "ERROR: Bundle path too long for a file attach: " + bundle_path,
                       frame::SystemError::kNone);

  frame::print(run.out, "FrontDoor: ");
  frame::log_new_line(run.out);
  frame::log_write(run.out, "FrontDoor: ");

  // An index outside the AKA list, such as -1, or 2 when there are two AKAs, falls back to the
  // main address and domain.
  const bool from_aka = aka_index >= 0 && aka_index < cfg.aka_count();
  const config::FtnAddress& from = from_aka ? cfg.akas[aka_index].address : cfg.origin;
  const std::string& domain = from_aka ? cfg.akas[aka_index].domain : cfg.domain;
  std::string serial = msgid_serial();
  std::string date = fido_date_from_clock(host::now());
  const bool hold = node.flow_type == config::FlowType::kHold;
  const bool immediate = node.flow_type == config::FlowType::kImmediate;
  const bool crash = node.flow_type == config::FlowType::kCrash;

  // This advances the folder's counter, so call it once per message: in an empty folder the first
  // call gives 2, the next 3.
  std::string name = outbound::new_msg_file_name(run, folder);
  frame::log_write(run.out, name);
  frame::print(run.out, "%s\n", name.c_str());

  outbound::StoredMessage h;
  h.from = cfg.sysop;
  h.to = node.sysop_name;
  h.subject = bundle_path;
  h.date = date;
  h.dest_node = node.address.node;
  h.orig_node = from.node;
  h.cost = 1;
  h.orig_net = from.net;
  h.dest_net = node.address.net;
  h.dest_zone = node.address.zone;
  h.orig_zone = from.zone;
  h.dest_point = node.address.point;
  h.orig_point = cfg.origin.point;
  h.attribute = outbound::kAttrPrivate | outbound::kAttrFileAttached | outbound::kAttrKillSent |
                outbound::kAttrLocal;
  // Immediate has no attribute bit here; it is carried by the FLAGS line below.
  if (crash) h.attribute |= outbound::kAttrCrash;
  if (hold) h.attribute |= outbound::kAttrHoldForPickup;

  auto head = outbound::encode_stored_header(h);
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  if (node.address.point != 0)
    append(bytes, util::format("\x01TOPT %u\r\n", unsigned{node.address.point}));
  // Compared with the chosen sender, so an AKA in the node's own zone needs no INTL line. The
  // destination comes first.
  if (node.address.zone != from.zone)
    append(bytes, util::format("\x01INTL %u:%u/%u %u:%u/%u\r\n", unsigned{node.address.zone},
                               unsigned{node.address.net}, unsigned{node.address.node},
                               unsigned{from.zone}, unsigned{from.net}, unsigned{from.node}));
  // The literal is split because F is a hex digit: "\x01FMPT" would be read as the escape \x01F.
  if (cfg.origin.point != 0)
    append(bytes, util::format("\x01"
                               "FMPT %u\r\n",
                               unsigned{cfg.origin.point}));
  append(bytes, util::format("\x01MSGID: %u:%u/%u@%s %s", unsigned{from.zone}, unsigned{from.net},
                             unsigned{from.node}, domain.c_str(), serial.c_str()));
  append(bytes, immediate ? "\x01"
                            "FLAGS IMM, KFS\r\n"
                          : "\x01"
                            "FLAGS KFS\r\n");
  append(bytes, util::format("\x01PID: Marlvex v%c.%c %s \r\n\r\n", frame::kVersionMajor,
                             frame::kVersionMinor, frame::version_suffix()));
  // No body and no NUL: the text ends with the file.
  outbound::store_msg_file(run, folder, name, bytes);
  return 0;
}

}  // namespace marlvex::outbound
