/*
 * Copies each tossed echomail message into the packets of the area's other links, in two halves.
 * forward_message picks the links, merges the SEEN-BY entries and writes a header and the shared
 * body to each packet; finish_copies then adds the PATH lines and the closing NUL. In between,
 * open_copies_ names the packets that hold an unfinished message, while last_copies_ keeps the
 * lengths withdraw_copies goes back to. At a commit, record_steps collects the records of the
 * packets that grew, and records_written must follow once those steps are done.
 */
#include "import/forward.h"

#include <algorithm>

#include "host/path.h"
#include "msgbase/append.h"
#include "util/bytes.h"
#include "util/format.h"

namespace marlvex::import {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

void append(std::vector<std::uint8_t>& out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize(at + s.size());
  std::copy(s.begin(), s.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The point is dropped, so a link 280/1.5 is listed as 280/1 even when the received lines already
// name 280/1.
PathEntry entry_of(const config::FtnAddress& a) {
  return {util::format("%d", a.net), util::format("%d", a.node)};
}

// A point's entry ("280/1.5") names neither its boss nor any AKA.
bool names(const PathEntry& e, const config::FtnAddress& a) {
  return e.point.empty() && digits_name(e.net, a.net) && digits_name(e.node, a.node);
}

// One SEEN-BY entry seen: the first selected link of that net/node (never a
// point) has the message already, and the first AKA of it is listed already.
void take_seen_entry(config::Config& cfg, const PathEntry& e) {
  for (config::NodeEntry& n : cfg.nodes) {
    if (n.selected && n.address.point == 0 && names(e, n.address)) {
      n.selected = false;
      // One entry clears one node at most; if the table holds the same net/node twice, a second
      // matching entry is needed to clear the other.
      break;
    }
  }
  for (config::AkaEntry& a : cfg.akas) {
    if (a.to_add && names(e, a.address)) {
      a.to_add = false;
      break;
    }
  }
}

// Whether the link is the packet's origin: net, node and point as the
// header gives them (a plain type-2 header names no point, so only a node
// matches it), the zone when the header gives one.
bool is_sender(const config::FtnAddress& link, const config::FtnAddress& origin) {
  return link.net == origin.net && link.node == origin.node && link.point == origin.point &&
         (origin.zone == 0 || link.zone == origin.zone);
}

// The text as cut: up to its first NUL.
std::span<const std::uint8_t> text_as_cut(const std::vector<std::uint8_t>& text) {
  // Without a NUL, find returns the end and the whole text is taken.
  auto nul = std::find(text.begin(), text.end(), std::uint8_t{0});
  return {text.data(), static_cast<std::size_t>(nul - text.begin())};
}

// An empty text needs no CR of its own, as the lines before it supply theirs. A lone LF does not
// count: "ab\n" gets a CR added, "ab\r\n" does not.
bool ends_with_line_end(std::span<const std::uint8_t> t) {
  if (t.empty()) return true;
  std::uint8_t last = t.back();
  return last == kCr || (last == kLf && t.size() >= 2 && t[t.size() - 2] == kCr);
}

}  // namespace

std::optional<std::uint16_t> look_up_area(const config::Config& cfg, AreaLookupCache& cache,
                                          const std::string& tag) {
  // A tag that matched no area is a hit as well and returns no number, so a run of messages for an
  // unknown area searches the table once.
  if (cache.valid && cache.tag == tag) return cache.number;
  cache.valid = true;
  cache.tag = tag;
  cache.number.reset();
  const int area = msgbase::find_area(cfg, tag);
  if (area >= 0) cache.number = static_cast<std::uint16_t>(cfg.areas[area].number);
  return cache.number;
}

bool select_forward_links(config::Config& cfg, AreaLookupCache& cache, const std::string& tag,
                          util::Bytes text, std::size_t seen_by_reference,
                          std::string& seen_by_text) {
  seen_by_text.clear();
  std::optional<std::uint16_t> area = look_up_area(cfg, cache, tag);
  bool any = false;
  for (config::NodeEntry& n : cfg.nodes) {
    // Assigned for every node, not only set, so no flag survives from the message before.
    n.selected = area.has_value() && n.carries(*area);
    any = any || n.selected;
  }
  if (!any) return false;

  for (config::AkaEntry& a : cfg.akas) a.to_add = true;
  std::vector<PathEntry> entries = read_seen_by_entries(text, seen_by_reference);
  // Must finish before the lists below grow entries: our own additions are not to clear flags, and
  // push_back could invalidate the reference e.
  for (const PathEntry& e : entries) take_seen_entry(cfg, e);
  for (const config::NodeEntry& n : cfg.nodes)
    if (n.selected) entries.push_back(entry_of(n.address));
  // With 280/1 and 280/5 received, links 280/5 and 280/7, and an AKA 280/1, the entries clear
  // 280/5 and the AKA; only 280/7 is added.
  for (const config::AkaEntry& a : cfg.akas)
    if (a.to_add) entries.push_back(entry_of(a.address));

  seen_by_text = sorted_entry_text(entries, kSeenByContinuation);
  return true;
}

std::vector<std::uint8_t> forward_copy_body(const msgbase::InboundMessage& msg,
                                            const std::string& seen_by_text) {
  // A NUL within the body would end the packed message before its SEEN-BY and PATH lines.
  std::span<const std::uint8_t> text = text_as_cut(msg.text);
  std::vector<std::uint8_t> body;
  // The fixed parts take 18 bytes: 5 for "AREA:", 9 for "SEEN-BY: ", two single CRs and the final
  // CR LF; 20 covers them.
  body.reserve(msg.area_tag.size() + msg.kludges.size() + text.size() + seen_by_text.size() + 20);
  append(body, "AREA:");
  append(body, msg.area_tag);
  body.push_back(kCr);
  append(body, msg.kludges);
  body.insert(body.end(), text.begin(), text.end());
  if (!ends_with_line_end(text)) body.push_back(kCr);
  append(body, "SEEN-BY: ");
  append(body, seen_by_text);
  append(body, "\r\n");
  return body;
}

std::vector<std::uint8_t> forward_copy_header(const config::Config& cfg, int node_index,
                                              const msgbase::InboundMessage& msg) {
  const config::NodeEntry& node = cfg.nodes[node_index];
  const config::FtnAddress& from = outbound::sending_address(cfg, node);
  outbound::PackedMessage m;
  // The received word may hold anything in its high byte (only the low one
  // is tested when reading); a copy always carries 2.
  m.message_type = 2;
  m.orig_node = from.node;
  m.orig_net = from.net;
  m.dest_node = node.address.node;
  m.dest_net = node.address.net;
  m.attribute = msg.attribute;
  m.cost = util::get_le16(msg.header, msgbase::kHeaderCostOffset);
  m.date = msg.date;
  m.to = msg.to_as_sent;
  m.from = msg.from_as_sent;
  m.subject = msg.subject;
  return outbound::encode_packed_message(m);
}

void write_forward_copy(frame::Run& run, outbound::PacketState& packets, int node_index,
                        const msgbase::InboundMessage& msg, std::span<const std::uint8_t> body) {
  outbound::PacketSlot& slot = packets.slots[node_index];
  if (!slot.forward_open)
    outbound::open_packet(run, packets, node_index, outbound::PacketKind::kForward);
  outbound::write_to_packet(run, slot, forward_copy_header(run.cfg, node_index, msg));
  outbound::write_to_packet(run, slot, body);
  // withdraw_copies takes this back for each copy it removes.
  ++run.totals.forwarded;
}

// The path is taken by value, so the added entry stays out of the caller's list.
std::string build_path_text(std::vector<PathEntry> path, const config::FtnAddress& main) {
  if (!path_holds(path, main.net, main.node)) path.push_back(entry_of(main));
  return build_entry_text(path, kPathContinuation);
}

std::vector<std::uint8_t> forward_copy_end(const std::string& path_text) {
  std::vector<std::uint8_t> end;
  // Exact: 7 bytes for ^A and "PATH: ", 4 for the line ends, 1 for the NUL.
  end.reserve(path_text.size() + 12);
  append(end, "\x01PATH: ");
  append(end, path_text);
  append(end, "\r\n\r\n");
  end.push_back(0);
  return end;
}

void ForwardCopies::forward_message(frame::Run& run, msgbase::InboundMessage& msg) {
  // Both lists are emptied ahead of the early returns; otherwise finish_copies or withdraw_copies
  // would act on the previous message's copies when this one has none.
  open_copies_.clear();
  last_copies_.clear();
  if (msg.netmail) {
    for (config::NodeEntry& n : run.cfg.nodes) n.selected = false;
    return;
  }
  if (!select_forward_links(run.cfg, cache_, msg.area_tag, msg.text, msg.seen_by, seen_by_text_))
    return;
  // Comes after the SEEN-BY text is built, so a sender that was still selected stays listed there
  // although it gets no copy.
  if (sender_) {
    for (config::NodeEntry& n : run.cfg.nodes)
      if (is_sender(n.address, *sender_)) n.selected = false;
  }
  const int nodes = std::min(run.cfg.node_count(), static_cast<int>(packets_.slots.size()));
  std::vector<std::uint8_t> body;
  for (int i = 0; i < nodes; ++i) {
    if (!run.cfg.nodes[i].selected) continue;
    // Built once, for the first link that needs it, and shared by the rest. It starts with
    // "AREA:", so empty can only mean not built yet.
    if (body.empty()) body = forward_copy_body(msg, seen_by_text_);
    const outbound::PacketSlot& slot = packets_.slots[i];
    // 0 when this copy is the one that opens the packet, so the length counts neither the packet's
    // header nor the copy.
    const std::int64_t before = slot.forward_open ? slot.stream.tell() : 0;
    write_forward_copy(run, packets_, i, msg, body);
    open_copies_.push_back(i);
    last_copies_.emplace_back(i, before);
  }
}

void ForwardCopies::finish_copies(frame::Run& run, msgbase::InboundMessage& /*msg*/,
                                  const std::vector<PathEntry>& path) {
  if (open_copies_.empty()) return;
  std::vector<std::uint8_t> end = forward_copy_end(build_path_text(path, run.cfg.origin));
  // The end is simply appended, so nothing else may be written to these packets after
  // forward_message.
  for (int i : open_copies_) outbound::write_to_packet(run, packets_.slots[i], end);
  // Keeps a second call from ending the same copies twice.
  open_copies_.clear();
}

void ForwardCopies::withdraw_copies(frame::Run& run) {
  for (const auto& [node, length] : last_copies_) {
    outbound::withdraw_forward_copies(run, packets_, node, length);
    --run.totals.forwarded;
  }
  // The lengths hold for one withdrawal only; a repeated call does nothing.
  last_copies_.clear();
}

void ForwardCopies::stage_durable(frame::Run& run) {
  const int nodes = std::min(run.cfg.node_count(), static_cast<int>(packets_.slots.size()));
  for (int i = 0; i < nodes; ++i) outbound::stage_forward_packet(run, packets_, i);
}

void ForwardCopies::record_steps(frame::Run& run, std::vector<journal::Step>& redo) {
  recorded_.clear();
  // Once the records are collected, the last copies count as part of them and can no longer be
  // withdrawn.
  last_copies_.clear();
  const int nodes = std::min(run.cfg.node_count(), static_cast<int>(packets_.slots.size()));
  for (int i = 0; i < nodes; ++i) {
    std::optional<outbound::ForwardRecordWrite> due =
        outbound::forward_record_due(run, packets_, i);
    if (!due) continue;
    const auto bytes = outbound::encode_forward_record(due->record);
    // Falls back to the configured path when no host path can be resolved.
    const std::optional<std::string> host = host::resolve_path(due->path);
    redo.push_back(journal::write_file_step(host ? *host : due->path,
                                            std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    // The length is only noted here; it is passed on in records_written, after the step has run,
    // so a record not yet written is not counted as written.
    recorded_.emplace_back(i, due->record.length);
  }
}

void ForwardCopies::records_written() {
  for (const auto& [node, length] : recorded_)
    outbound::forward_record_written(packets_, node, length);
  recorded_.clear();
}

}  // namespace marlvex::import
