/*
 * Turns a NetmailOut into a stored message: a header and a text of control lines, body and tear
 * line. netmail_form builds both without touching the folder. make_netmail_file picks the file
 * name, reports the message on the console and in the log, then joins the encoded header, the text
 * and a closing NUL into the file's bytes. write_netmail stores those bytes and either signals a
 * rescan at once or leaves it owed when the folder defers its writes.
 */
#include "netmail/write_netmail.h"

#include <vector>

#include "outbound/bundle.h"
#include "outbound/msgid.h"
#include "outbound/stored_message.h"
#include "util/format.h"

namespace marlvex::netmail {

namespace {

// Bit 2 of the attribute high byte asks for immediate delivery; it is not
// stored as an attribute.
constexpr std::uint8_t kImmediateRequest = 0x04;

void append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

struct SendingPoint {
  std::uint16_t point = 0;
  std::string domain;
};

// The point and MSGID domain of the sending address: the AKA's, or the main
// address's when the index names no AKA.
SendingPoint sending_point(const config::Config& cfg, int aka_index) {
  if (aka_index >= 0 && aka_index < cfg.aka_count())
    return {cfg.akas[aka_index].address.point, cfg.akas[aka_index].domain};
  return {cfg.origin.point, cfg.domain};
}

}  // namespace

// Both the form and the console line take the zone from here, so they agree: with dest_zone 0 and
// orig_zone 2 the message counts as zone 2 mail and gets no INTL line.
std::uint16_t destination_zone(const NetmailOut& msg) {
  return msg.dest_zone != 0 ? msg.dest_zone : msg.orig_zone;
}

NetmailForm netmail_form(const config::Config& cfg, const NetmailOut& msg,
                         const std::string& serial) {
  const std::uint16_t orig_zone = msg.orig_zone;
  const std::uint16_t dest_zone = destination_zone(msg);
  const std::uint16_t dest_net = msg.header.dest_net;
  const std::uint16_t dest_node = msg.header.dest_node;

  NetmailForm form;
  outbound::StoredMessage& h = form.header;
  h.from = msg.from;
  h.to = msg.to;
  h.subject = msg.subject;
  h.date = msg.header.date;
  h.dest_node = dest_node;
  h.dest_net = dest_net;
  h.dest_zone = dest_zone;
  // Only the header is redirected. From zone 2 to 1:105/6 it names net 2, node 1, while the locals
  // keep 105/6 for the INTL line below. Within one zone the gate request has no effect.
  if (msg.route_via_zone_gate && dest_zone != orig_zone) {
    // Inter-zone mail goes to the zone gate of the origin zone, zone:zone/dest_zone.
    h.dest_node = dest_zone;
    h.dest_net = orig_zone;
    h.dest_zone = dest_zone == cfg.origin.zone ? dest_zone : orig_zone;
  }
  h.orig_node = msg.header.orig_node;
  h.orig_net = msg.header.orig_net;
  h.cost = 1;
  h.orig_zone = orig_zone;
  // The points travel in the TOPT and FMPT lines only.
  h.attribute = static_cast<std::uint16_t>(msg.attribute_low |
                                           ((msg.attribute_high & ~kImmediateRequest & 0xFF) << 8));

  std::vector<std::uint8_t>& bytes = form.text;
  // Written from the locals, not from the header fields, which may name the gate by now; this line
  // then holds the only record of the real net and node.
  if (dest_zone != orig_zone)
    append(bytes, util::format("\x01INTL %u:%u/%u %u:%u/%u\r\n", unsigned{dest_zone},
                               unsigned{dest_net}, unsigned{dest_node}, unsigned{orig_zone},
                               unsigned{msg.header.orig_net}, unsigned{msg.header.orig_node}));
  if (msg.dest_point != 0) append(bytes, util::format("\x01TOPT %u\r\n", unsigned{msg.dest_point}));
  // Only the point and domain come from the AKA; zone, net and node come from msg. The caller must
  // set sending_aka to match them, or the MSGID mixes two addresses.
  SendingPoint from = sending_point(cfg, msg.sending_aka);
  if (from.point != 0) {
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the F would become part of the \x01.
    append(bytes, util::format("\x01"
                               "FMPT %u\r\n",
                               unsigned{from.point}));
    append(bytes, util::format("\x01MSGID: %u:%u/%u.%u@%s %s", unsigned{orig_zone},
                               unsigned{msg.header.orig_net}, unsigned{msg.header.orig_node},
                               unsigned{from.point}, from.domain.c_str(), serial.c_str()));
  } else {
    // Without a point the ".0" is left out. No line end is added here or above, since serial
    // brings its own.
    append(bytes, util::format("\x01MSGID: %u:%u/%u@%s %s", unsigned{orig_zone},
                               unsigned{msg.header.orig_net}, unsigned{msg.header.orig_node},
                               from.domain.c_str(), serial.c_str()));
  }
  // The request bit masked out of the attribute survives as this line: a high byte of 0x05 stores
  // 0x01 and adds FLAGS IMM.
  if (msg.attribute_high & kImmediateRequest)
    append(bytes,
           "\x01"
           "FLAGS IMM\r\n");
  bytes.insert(bytes.end(), msg.text.begin(), msg.text.end());
  // The leading line end puts the tear line on its own line even when the body stops without one.
  append(bytes, util::format("\r\n--- Marlvex v%c.%c %s\r\n\r\n", frame::kVersionMajor,
                             frame::kVersionMinor, frame::version_suffix()));
  return form;
}

MsgFile make_netmail_file(frame::Run& run, outbound::MsgFolder& folder, const NetmailOut& msg) {
  const std::uint16_t dest_zone = destination_zone(msg);
  MsgFile file;
  file.name = outbound::new_msg_file_name(run, folder);
  // Shows the final destination, even when the header will name a zone gate.
  frame::print(run.out, " %u:%u/%u", unsigned{dest_zone}, unsigned{msg.header.dest_net},
               unsigned{msg.header.dest_node});
  if (msg.dest_point != 0) frame::print(run.out, ".%u", unsigned{msg.dest_point});
  frame::log_new_line(run.out);
  frame::log_write(run.out, "Net_mail : ");
  frame::log_write(run.out, file.name);

  NetmailForm form = netmail_form(run.cfg, msg, outbound::msgid_serial());
  auto head = outbound::encode_stored_header(form.header);
  file.bytes.assign(head.begin(), head.end());
  file.bytes.insert(file.bytes.end(), form.text.begin(), form.text.end());
  // The form's text has no terminator, so the NUL is added once, after everything else.
  file.bytes.push_back(0);
  return file;
}

int write_netmail(frame::Run& run, outbound::MsgFolder& folder, const NetmailOut& msg) {
  const MsgFile file = make_netmail_file(run, folder, msg);
  outbound::store_msg_file(run, folder, file.name, file.bytes);
  // A staged message is announced once it is in the folder.
  if (folder.defer)
    folder.rescan_owed = true;
  else
    outbound::create_rescan_semaphores(run);
  return 0;
}

}  // namespace marlvex::netmail
