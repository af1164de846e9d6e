#include "export/scan.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "outbound/bundle.h"
#include "export/commit.h"
#include "export/convert.h"
#include "export/seen_by.h"
#include "frame/output.h"
#include "msgbase/base_format.h"
#include "msgbase/base_reader.h"
#include "netmail/netmail_route.h"
#include "util/format.h"

namespace marlvex::export_ {
namespace {

SeenByEntry seen_by_entry(const config::FtnAddress& a) {
  return {static_cast<std::int16_t>(a.net), static_cast<std::int16_t>(a.node)};
}

// Marks the nodes that carry the area and lists them on the console; returns
// their SEEN-BY entries.
std::vector<SeenByEntry> select_nodes(frame::Run& run, const config::AreaEntry& area) {
  std::vector<SeenByEntry> entries;
  for (config::NodeEntry& node : run.cfg.nodes) {
    node.selected = node.carries(static_cast<std::uint16_t>(area.number));
    if (!node.selected) continue;
    frame::print(run.out, " %d:%d/%d ", node.address.zone, node.address.net, node.address.node);
    entries.push_back(seen_by_entry(node.address));
  }
  return entries;
}

void build_area_texts(const frame::Run& run, ExportContext& ctx, std::vector<SeenByEntry> entries) {
  entries.push_back(seen_by_entry(run.cfg.origin));
  for (const config::AkaEntry& aka : run.cfg.akas) entries.push_back(seen_by_entry(aka.address));
  ctx.seen_by_text = build_seen_by_text(std::move(entries));
  ctx.path_text = util::format("%d/%d", run.cfg.origin.net, run.cfg.origin.node);
}

// The console count of an area, redrawn in place on a terminal. Without a
// terminal there is no cursor to move: the count is printed once at the end.
void show_count(frame::Run& run, std::uint16_t count) {
  if (!run.out.console.terminal()) return;
  run.out.console.write("\b\b\b\b\b\b");
  frame::print(run.out, " %4d ", count);
  run.out.console.flush();
}

bool passed_over(const ExportContext& ctx, const std::string& area, std::int64_t number) {
  for (const journal::PassedOver& r : ctx.passed_over)
    if (number >= r.first && number <= r.last && r.area == area) return true;
  return false;
}

// The ranges whose area's pointer is past them now, or that belong to no
// configured area, are dropped; the file is written only when one is.
// After the commit: a range dropped before it could be needed again by a
// run that the commit never reached.
void prune_passed_over(frame::Run& run, const ExportContext& ctx) {
  if (ctx.passed_over.empty()) return;
  std::vector<journal::PassedOver> kept;
  for (const journal::PassedOver& r : ctx.passed_over) {
    const bool needed = std::any_of(run.cfg.areas.begin(), run.cfg.areas.end(),
                                    [&](const config::AreaEntry& a) {
                                      return a.name == r.area && a.export_pointer <= r.last;
                                    });
    if (needed) kept.push_back(r);
  }
  if (kept.size() != ctx.passed_over.size() && !journal::write_passed_over(kept))
    frame::report_error(run.out, std::string("ERROR: Cannot write to ") + journal::kPassedOverFile);
}

struct LoopResult {
  bool header_read = false;
  std::int32_t last_number = 0;  // the number of the last message header read
  bool waiting = false;          // the last message read waits for the next run
};

// Reads the messages from the positioned index until the base's high number,
// MAX_MSGS, or the end of what can be read.
LoopResult message_loop(frame::Run& run, ExportContext& ctx, int area_index, std::int32_t start) {
  const bool net_mail = area_index == run.cfg.area_count;
  config::AreaEntry& area = run.cfg.areas[area_index];
  const std::int32_t high = ctx.base.high;
  LoopResult r;
  msgbase::MsgHeader header;
  std::vector<std::uint8_t> text;
  // The entry at this position of the index belongs to this message number.
  for (std::int64_t number = start; number <= high; ++number) {
    std::optional<std::int32_t> block = msgbase::read_index_entry(ctx.base);
    if (!block) break;
    if (*block <= 1) continue;  // no message with this number
    if (passed_over(ctx, area.name, number)) {
      r.header_read = true;
      r.last_number = static_cast<std::int32_t>(number);
      if (number >= high) break;
      continue;
    }
    msgbase::ReadResult read = msgbase::read_message(ctx.base, *block, header, text);
    if (read == msgbase::ReadResult::kEnd) break;
    r.header_read = true;
    // A header whose number cannot be this entry's (a damaged base) counts by
    // its place in the index, so the pointer never jumps past high or back.
    r.last_number = header.number >= number && header.number <= high
                        ? header.number
                        : static_cast<std::int32_t>(number);
    if (read == msgbase::ReadResult::kTruncated) break;
    const bool eligible = read == msgbase::ReadResult::kMessage &&
                          header.active_flag == msgbase::kActive &&
                          (run.cfg.ignore_echo || header.echo_flag == msgbase::kEcho);
    const int converted = eligible ? convert_message(run, ctx, area.name, area_index,
                                                     msgbase::is_public(header), header, text)
                                   : 1;
    if (converted == kConvertWait) {
      r.waiting = true;
      break;
    }
    if (converted == 0 && !net_mail) {
      ++area.exported_this_run;
      show_count(run, area.exported_this_run);
    }
    if (converted == 0 && net_mail) ++run.totals.netmail_exported;
    if (r.last_number >= high) break;
    if (!net_mail && area.exported_this_run >= run.cfg.max_msgs) break;
  }
  return r;
}

}  // namespace

int scan_area(frame::Run& run, ExportContext& ctx, int area_index) {
  config::AreaEntry& area = run.cfg.areas[area_index];
  const bool net_mail = area_index == run.cfg.area_count;
  if (!net_mail) {
    std::vector<SeenByEntry> entries = select_nodes(run, area);
    if (entries.empty()) {
      frame::print(run.out, "No selected nodes");
      msgbase::close_msg_base(run, ctx.base);
      return 1;
    }
    frame::log_new_line(run.out);
    frame::log_write(run.out, util::format("Export (%d):", area.number));
    frame::print(run.out, " ->     ");
    build_area_texts(run, ctx, std::move(entries));
  }

  const LoopResult r = message_loop(run, ctx, area_index, area.export_pointer);
  if (!net_mail && !run.out.console.terminal())
    frame::print(run.out, " %4d ", area.exported_this_run);
  frame::log_write(run.out, util::format(" %4d ", area.exported_this_run));
  // The message that ended the loop counts as handled, exported or not,
  // unless it waits for the next run. When no header was read at all the
  // pointer stays where the open put it.
  if (r.waiting)
    area.export_pointer = r.last_number;
  else if (r.header_read)
    area.export_pointer = config::pointer_after(r.last_number);
  msgbase::close_msg_base(run, ctx.base);
  return 0;
}

void export_phase(frame::Run& run, ExportContext& ctx) {
  // The messages for the netmail folder wait under their temporary names
  // until the commit.
  ctx.folder.defer = true;
  ctx.passed_over = journal::read_passed_over();
  for (int i = 0; i <= run.cfg.area_count; ++i) {
    config::AreaEntry& area = run.cfg.areas[i];
    frame::print(run.out, "%-20s: ", area.name.c_str());
    // A NET_MAIL pseudo-area without its directory has no base to read.
    const bool no_base = area.base_mode == config::BaseMode::kNoBase ||
                         (i == run.cfg.area_count && area.base_dir.empty());
    if (no_base) {
      frame::print(run.out, "  NoMail parameter");
    } else {
      const std::int32_t pointer = area.export_pointer;
      if (msgbase::open_msg_base(run, ctx.base, i, &area.export_pointer,
                                 msgbase::BaseOpenMode::kRead) == 0 &&
          scan_area(run, ctx, i) == 1)
        area.export_pointer = pointer;
    }
    frame::print(run.out, "\n");
  }
  ctx.folder.defer = false;
  commit_export(run, ctx);
  prune_passed_over(run, ctx);
  outbound::bundle_packets(run, ctx.packets, ctx.folder, outbound::PacketKind::kExport);
}

}  // namespace marlvex::export_
