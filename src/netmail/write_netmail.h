// Netmail leaving the BBS: one stored message in the mailer's netmail folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "frame/run.h"
#include "outbound/msg_folder.h"
#include "outbound/stored_message.h"

namespace marlvex::netmail {

struct NetmailOut {
  std::span<const std::uint8_t> text;  // the body in stored-message form
  outbound::PackedMessage header;       // origin/destination node and net, date text
  std::uint16_t dest_zone = 0;         // 0 = the origin zone
  std::string from;
  std::string to;
  std::string subject;
  std::uint16_t dest_point = 0;
  std::uint8_t attribute_low = 0x81;
  std::uint8_t attribute_high = 0x01;  // bit 2 = immediate delivery, not an attribute
  std::uint16_t orig_zone = 0;
  int sending_aka = -1;  // AKA index, -1 = the main address
  bool route_via_zone_gate = false;
};

// The stored message that a netmail becomes: its header fields and its text
// (the INTL, TOPT, FMPT, MSGID and FLAGS lines, the body, the tear line
// block), without the NUL that ends it. serial is the MSGID serial with its
// line end. The same fields and lines go into the packed form of the message
// when it leaves through the outbound.
struct NetmailForm {
  outbound::StoredMessage header;
  std::vector<std::uint8_t> text;
};
NetmailForm netmail_form(const config::Config& cfg, const NetmailOut& msg,
                         const std::string& serial);

// The destination zone of the message: its own, or the origin zone for 0.
std::uint16_t destination_zone(const NetmailOut& msg);

// A message for the netmail folder that is made and not yet written there:
// its file name in the folder and its bytes.
struct MsgFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// write_netmail without the write: the file name given out, the message
// told on the console and in the log as write_netmail tells it.
MsgFile make_netmail_file(frame::Run& run, outbound::MsgFolder& folder, const NetmailOut& msg);

int write_netmail(frame::Run& run, outbound::MsgFolder& folder, const NetmailOut& msg);

}  // namespace marlvex::netmail
