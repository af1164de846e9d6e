#include "export/convert.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "outbound/msgid.h"
#include "export/netmail_address.h"
#include "outbound/packets.h"
#include "export/text_convert.h"
#include "frame/output.h"
#include "netmail/netmail_route.h"
#include "netmail/write_netmail.h"
#include "util/format.h"

namespace marlvex::export_ {
namespace {

// The header fields that every copy of the message shares.
struct MessageParts {
  std::string date;
  std::string to;
  std::string from;
  std::string subject;
  std::int32_t number = 0;
};

MessageParts message_parts(const frame::Run& run, const msgbase::MsgHeader& header) {
  // A name ends at a double space that may reach into the byte after its
  // field, so the names are read from the header block as stored.
  const auto block = msgbase::encode_msg_header(header);
  const util::Bytes b(block);
  const auto& to = msgbase::kMsgTo;
  const auto& from = msgbase::kMsgFrom;
  MessageParts p;
  p.date = outbound::fido_date_from_pcboard(header.date, header.time);
  p.to = convert_name(b.subspan(to.offset, to.width), b[to.offset + to.width], run.cfg.sysop);
  p.from =
      convert_name(b.subspan(from.offset, from.width), b[from.offset + from.width], run.cfg.sysop);
  p.subject = convert_subject(b.subspan(msgbase::kMsgSubject.offset, msgbase::kMsgSubject.width));
  p.number = header.number;
  return p;
}

void append(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// A text as "%s" writes it: up to its first NUL.
std::string_view as_c_text(const std::string& s) { return std::string_view(s.c_str()); }

// What the copies sent from one address share, built once per message: the
// text before the MSGID serial (AREA line, the MSGID line up to its serial)
// and after the body (tear line and origin unless the message has its own,
// SEEN-BY, PATH, the NUL).
struct CopyText {
  int aka_index = -1;
  std::string lead;
  std::string tail;
};

CopyText copy_text(const frame::Run& run, const ExportContext& ctx, const std::string& area_tag,
                   int aka_index, bool origin_found) {
  const config::FtnAddress& from = aka_index < 0 ? run.cfg.origin : run.cfg.akas[aka_index].address;
  CopyText c;
  c.aka_index = aka_index;
  c.lead = "AREA:";
  c.lead += as_c_text(area_tag);
  c.lead += "\r\n\x01MSGID: ";
  c.lead += std::to_string(from.zone);
  c.lead += ':';
  c.lead += std::to_string(from.net);
  c.lead += '/';
  c.lead += std::to_string(from.node);
  c.lead += '@';
  c.lead += as_c_text(outbound::domain_of(run.cfg, aka_index));
  c.lead += ' ';
  if (!origin_found) {
    c.tail = "\r\n--- Marlvex v";
    c.tail += frame::kVersionMajor;
    c.tail += '.';
    c.tail += frame::kVersionMinor;
    c.tail += ' ';
    c.tail += frame::version_suffix();
    c.tail += "\r\n * Origin: ";
    c.tail += as_c_text(outbound::origin_text_of(run.cfg, aka_index));
  }
  c.tail += "\r\nSEEN-BY: ";
  c.tail += as_c_text(ctx.seen_by_text);
  c.tail += "\r\n\x01PATH: ";
  c.tail += as_c_text(ctx.path_text);
  c.tail += "\r\n\r\n";
  c.tail.push_back('\0');
  return c;
}

// The text of one node's copy: AREA, MSGID with a fresh serial, the body, the
// tear line and origin unless the message has its own, SEEN-BY, PATH, and
// the NUL.
void echomail_text(const CopyText& c, util::Bytes body, std::vector<std::uint8_t>& t) {
  t.clear();
  append(t, c.lead);
  append(t, outbound::msgid_serial());
  t.insert(t.end(), body.begin(), body.end());
  append(t, c.tail);
}

void write_echomail(frame::Run& run, ExportContext& ctx, const std::string& area_tag,
                    bool public_flag, const MessageParts& parts, util::Bytes body,
                    bool origin_found) {
  outbound::PackedMessage m;
  m.attribute = public_flag ? 0x0000 : 0x0001;  // Private
  m.date = parts.date;
  m.to = parts.to;
  m.from = parts.from;
  m.subject = parts.subject;
  std::vector<CopyText> shared;  // one for each sending address of the copies
  std::vector<std::uint8_t> text;
  for (int i = 0; i < run.cfg.node_count(); ++i) {
    const config::NodeEntry& node = run.cfg.nodes[i];
    if (!node.selected) continue;
    outbound::PacketSlot& slot = ctx.packets.slots[i];
    if (!slot.export_open)
      outbound::open_packet(run, ctx.packets, i, outbound::PacketKind::kExport);
    const int aka_index = outbound::sending_aka_index(run.cfg, node);
    const config::FtnAddress& from = outbound::sending_address(run.cfg, node);
    m.orig_node = from.node;
    m.orig_net = from.net;
    m.dest_node = node.address.node;
    m.dest_net = node.address.net;
    outbound::write_to_packet(run, slot, outbound::encode_packed_message(m));
    auto c = std::find_if(shared.begin(), shared.end(),
                          [&](const CopyText& s) { return s.aka_index == aka_index; });
    if (c == shared.end()) {
      shared.push_back(copy_text(run, ctx, area_tag, aka_index, origin_found));
      c = shared.end() - 1;
      text.reserve(c->lead.size() + 10 + body.size() + c->tail.size());
    }
    echomail_text(*c, body, text);
    outbound::write_to_packet(run, slot, text);
  }
}

int write_netmail_message(frame::Run& run, ExportContext& ctx, const MessageParts& parts,
                          util::Bytes body) {
  NetmailAddress dest;
  switch (parse_netmail_address(body, run.cfg.origin.zone, dest)) {
    case NetmailParse::kNoAddress:
      // The second line names the message, for the sysop to find and mend it.
      frame::report_error(
          run.out, util::format("ERROR: Message in MATRIX has no address!!!\nMessage %ld from %s, "
                                "subject \"%s\"",
                                static_cast<long>(parts.number), parts.from.c_str(),
                                parts.subject.c_str()));
      return 1;
    case NetmailParse::kInvalidAddress:
      frame::report_error(run.out, "ERROR: Message in MATRIX has invalid address!!!");
      return 1;
    case NetmailParse::kOk:
      break;
  }
  // The first node with the destination's net and node decides the sender.
  int aka_index = -1;
  for (const config::NodeEntry& node : run.cfg.nodes) {
    if (node.address.net == dest.net && node.address.node == dest.node) {
      aka_index = outbound::sending_aka_index(run.cfg, node);
      break;
    }
  }
  const config::FtnAddress& from = aka_index < 0 ? run.cfg.origin : run.cfg.akas[aka_index].address;

  netmail::NetmailOut out;
  out.text = body.subspan(dest.body_start);
  out.header.orig_node = from.node;
  out.header.orig_net = from.net;
  out.header.dest_node = dest.node;
  out.header.dest_net = dest.net;
  out.header.date = parts.date;
  out.dest_zone = dest.zone;
  out.from = parts.from;
  out.to = parts.to;
  out.subject = parts.subject;
  out.dest_point = dest.point;
  out.attribute_low = dest.attribute_low;
  out.attribute_high = dest.attribute_high;
  out.orig_zone = from.zone;
  out.sending_aka = aka_index;
  out.route_via_zone_gate = dest.route_via_zone_gate;
  switch (netmail::send_netmail(run, ctx.folder, ctx.router, out)) {
    case netmail::SendResult::kBusy:
      return kConvertWait;
    case netmail::SendResult::kNotSent:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int convert_message(frame::Run& run, ExportContext& ctx, const std::string& area_tag,
                    int area_index, bool public_flag, const msgbase::MsgHeader& header,
                    util::Bytes text) {
  const MessageParts parts = message_parts(run, header);

  const std::size_t size = converted_size(text.size());
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) frame::fatal_error(run.out, std::string(frame::kCannotAllocate) + "LF/CR");
  const ConvertedText converted =
      convert_text(text, run.options.strip != 0, std::span(buffer.get(), size));
  if (converted.origin_found && run.options.force == 0) return 1;
  const util::Bytes body(buffer.get(), converted.body_length);

  if (area_index == run.cfg.area_count) return write_netmail_message(run, ctx, parts, body);
  write_echomail(run, ctx, area_tag, public_flag, parts, body, converted.origin_found);
  return 0;
}

}  // namespace marlvex::export_
