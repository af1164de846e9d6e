#include "netmail/folder_import.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <optional>

#include "config/fields.h"
#include "frame/output.h"
#include "host/dir.h"
#include "host/file.h"
#include "msgbase/inbound_message.h"
#include "msgbase/text_to_base.h"
#include "netmail/netmail_route.h"
#include "netmail/special_base.h"
#include "outbound/stored_message.h"
#include "util/bytes.h"
#include "util/format.h"

namespace marlvex::netmail {

namespace {

constexpr std::uint16_t kPackedType = 2;

// The text buffer holds the text and the NUL after it.
constexpr std::size_t kTextBuffer = msgbase::kMessageTextLimit;

msgbase::InboundMessage inbound_of(const config::Config& cfg, const outbound::StoredMessage& m) {
  msgbase::InboundMessage msg;
  msg.from = config::upper(m.from);
  msg.to = config::upper(m.to);
  msg.subject = m.subject;
  msg.date = m.date;
  msg.attribute = m.attribute;
  util::MutableBytes h(msg.header);
  util::put_le16(h, msgbase::kHeaderTypeOffset, kPackedType);
  util::put_le16(h, msgbase::kHeaderOrigNodeOffset, m.orig_node);
  util::put_le16(h, msgbase::kHeaderDestNodeOffset, m.dest_node);
  util::put_le16(h, msgbase::kHeaderOrigNetOffset, m.orig_net);
  util::put_le16(h, msgbase::kHeaderDestNetOffset, m.dest_net);
  util::put_le16(h, msgbase::kHeaderAttributeOffset, m.attribute);
  util::put_le16(h, msgbase::kHeaderCostOffset, m.cost);
  msg.area_tag = "MATRIX";
  msg.netmail = true;
  msg.origin_zone = cfg.origin.zone;
  msg.origin_point = 0;
  return msg;
}

// The text after the header, up to its first NUL; a text that does not leave
// room for its NUL in the buffer is cut and reported.
std::vector<std::uint8_t> read_text(frame::Run& run, host::File& f) {
  std::vector<std::uint8_t> text(kTextBuffer);
  text.resize(f.read(text));
  auto nul = std::find(text.begin(), text.end(), std::uint8_t{0});
  if (nul != text.end()) {
    text.erase(nul, text.end());
  } else if (text.size() >= kTextBuffer) {
    frame::report_error(run.out, "ERROR: Message text to long!");
    text.resize(kTextBuffer - 1);
  }
  return text;
}

// The AreaFix requests among the new files, with routing on: the busy flag
// of each reply's hop is taken before the first file is taken in. False,
// every flag given back, when one is busy: the folder waits for the next run.
bool hold_reply_hops(frame::Run& run, AreafixContext& ctx, const std::vector<FolderEntry>& table,
                     const frame::NetmailStamp& seen) {
  for (const FolderEntry& e : table) {
    if (!stamp_later(e, seen)) continue;
    host::File f = host::File::open(run.cfg.mail + e.name, "rb");
    if (!f) continue;
    std::array<std::uint8_t, outbound::kStoredHeaderSize> head{};
    const std::size_t got = f.read(head);
    std::optional<outbound::StoredMessage> stored =
        outbound::decode_stored_header(std::span<const std::uint8_t>(head.data(), got));
    if (!stored || config::upper(stored->to) != kAreafixName ||
        !addressed_to_us(run.cfg, stored->dest_net, stored->dest_node))
      continue;
    std::vector<std::uint8_t> text(kTextBuffer);
    text.resize(f.read(text));
    const KludgeAddresses k = read_kludge_addresses(text);
    const config::FtnAddress requester{k.intl_origin ? k.intl_origin->zone : run.cfg.origin.zone,
                                       stored->orig_net, stored->orig_node, k.fmpt.value_or(0)};
    const outbound::RouteChoice hop = ctx.router->route(requester);
    if (hop.kind == outbound::RouteKind::kLocal || hop.kind == outbound::RouteKind::kNoRoute)
      continue;
    if (ctx.router->hold(run, hop) != HoldResult::kBusy) continue;
    ctx.router->release();
    frame::log_new_line(run.out);
    frame::log_write(run.out,
                     "Net_mail : the folder waits, " + config::address_text(hop.hop) + " is busy");
    return false;
  }
  return true;
}

}  // namespace

bool addressed_to_us(const config::Config& cfg, std::uint16_t net, std::uint16_t node) {
  if (cfg.origin.net == net && cfg.origin.node == node) return true;
  return std::any_of(cfg.akas.begin(), cfg.akas.end(), [&](const config::AkaEntry& a) {
    return a.address.net == net && a.address.node == node;
  });
}

void commit_taken_files(frame::Run& run, AreafixContext& ctx,
                        const std::vector<TakenFile>& remove) {
  write_areafix_files(run, ctx);
  // The replies are in their hops' packets before the requests leave the folder.
  if (ctx.router != nullptr) ctx.router->flush(run);
  // A file goes from the folder only once the base counts its message on disk.
  flush_special_base(run, ctx.special);
  for (const TakenFile& t : remove)
    if (!host::remove_file(t.path)) frame::report_error(run.out, "ERROR: Cannot delete " + t.path);
}

int scan_netmail_folder(frame::Run& run, AreafixContext& ctx, bool import,
                        const FolderCommit& commit) {
  std::vector<host::DirEntry> found = host::find_files(run.cfg.mail, "*.MSG");
  if (found.empty()) return 0;

  std::vector<FolderEntry> table;
  table.reserve(found.size());
  std::uint16_t highest = 0;
  for (const host::DirEntry& e : found) {
    table.push_back({e.name, e.dos_date, e.dos_time, e.size});
    std::optional<std::uint16_t> n = outbound::msg_file_number(e.name);
    if (n && *n > highest) highest = *n;
  }
  // Never lowered: numbers this run has already given out stay behind it.
  ctx.folder.next_msg_number = std::max(ctx.folder.next_msg_number, highest);

  const frame::NetmailStamp seen = run.netmail_stamp;
  // Nothing is taken in, and the stamp stays, while a reply cannot be sent.
  const bool routing = ctx.router != nullptr && ctx.router->active();
  if (import && routing && !hold_reply_hops(run, ctx, table, seen)) return 1;
  frame::NetmailStamp newest = seen;
  bool took = false;
  std::vector<TakenFile> remove;
  for (const FolderEntry& e : table) {
    if (import && stamp_later(e, seen)) {
      if (std::optional<TakenFile> t = take_netmail_file(run, ctx, e)) {
        took = true;
        if (run.cfg.net_toss == config::NetToss::kPcboard) remove.push_back(std::move(*t));
      }
    }
    if (stamp_later(e, newest)) newest = {e.date, e.time};
  }
  run.netmail_stamp = newest;
  if (took) {
    if (commit)
      commit(run, remove);
    else
      commit_taken_files(run, ctx, remove);
  }
  if (routing) ctx.router->release();
  return 1;
}

std::optional<TakenFile> take_netmail_file(frame::Run& run, AreafixContext& ctx,
                                           const FolderEntry& entry) {
  const std::string path = run.cfg.mail + entry.name;
  // The mailer may have sent and removed it since the folder was listed.
  host::File f = host::File::open(path, "rb");
  if (!f && errno == ENOENT) return std::nullopt;
  if (!f) frame::fatal_error(run.out, frame::kCannotOpen + path);
  std::array<std::uint8_t, outbound::kStoredHeaderSize> head{};
  const std::size_t got = f.read(head);
  std::optional<outbound::StoredMessage> stored =
      outbound::decode_stored_header(std::span<const std::uint8_t>(head.data(), got));
  if (!stored) {
    frame::report_error(
        run.out, util::format("ERROR: Netmail file %s is shorter than its header, left in %s!",
                              entry.name.c_str(), run.cfg.mail.c_str()));
    return std::nullopt;
  }
  if (!addressed_to_us(run.cfg, stored->dest_net, stored->dest_node)) return std::nullopt;

  frame::log_new_line(run.out);
  frame::log_write(run.out, "Imported : " + entry.name);
  TakenFile taken{path, host::file_id(f), f.size()};
  msgbase::InboundMessage msg = inbound_of(run.cfg, *stored);
  msg.text = read_text(run, f);
  f.close();
  const std::size_t n = msgbase::convert_text_to_base(run, msg, true);
  const std::span<const std::uint8_t> text(msg.text.data(), n);

  // A request to AreaFix carries the node's password in its subject: the
  // netmail base gets it masked.
  const bool areafix = msg.to == kAreafixName;
  std::string subject = msg.subject;
  if (areafix) msg.subject = masked_subject(subject);
  append_special_message(run, ctx.special, msg, text, SpecialMessageKind::kNetmail);

  msg.subject = config::upper(subject);
  // The mailer took the message from whoever sent it: no packet vouches for
  // its origin, and AreaFix goes by the node's password alone.
  if (areafix) process_areafix_request(run, ctx, msg, text, nullptr);
  return taken;
}

}  // namespace marlvex::netmail
