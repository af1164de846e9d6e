#include <cerrno>
#include <cstdint>

#include "config/config.h"
#include "outbound/bundle.h"
#include "frame/output.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"

namespace marlvex::outbound {

FlowPlace flow_file_place(const config::Config& cfg, const config::NodeEntry& node) {
  FlowPlace place;
  outbound::PlaceResult r = outbound::node_outbound(cfg.packet, cfg.origin.zone, node.address);
  place.error = r.error;
  if (r.error != outbound::PlaceError::kNone) return place;
  place.where = r.where;
  const std::string ext = outbound::file_extension(outbound::FileKind::kFlow,
                                                   outbound::flow_type_flavour(node.flow_type));
  place.path = r.where.folder + "/" + r.where.stem + "." + ext;
  // The same place in PACKET's configured form, for the messages.
  outbound::BsoNames names = outbound::bso_names(cfg.origin.zone, node.address);
  std::string shown = cfg.packet;
  while (!shown.empty() && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
  const char separator = host::separator_of(cfg.packet);
  shown += names.zone_suffix + separator;
  if (!names.point_folder.empty()) shown += names.point_folder + separator;
  place.shown = shown + names.stem + "." + ext;
  return place;
}

std::string mailer_path(const std::string& dir, const std::string& name) {
  if (host::is_dos_path(dir)) return dir + name;
  // A POSIX folder: the path binkd on Linux opens, with the letter case found on disk.
  auto host = host::resolve_path(dir + name);
  return host ? *host : dir + name;
}

std::string flow_line(const config::Config& cfg, const std::string& bundle_name) {
  std::string line = "^";
  line += mailer_path(cfg.packet, bundle_name);
  line += "\r\n";
  return line;
}

void write_flow_entry(frame::Run& run, const std::string& bundle_name, int node_index) {
  const config::NodeEntry& node = run.cfg.nodes[node_index];
  FlowPlace place = flow_file_place(run.cfg, node);
  if (place.error != outbound::PlaceError::kNone)
    frame::fatal_error(run.out, std::string(frame::kCannotOpen) + run.cfg.packet,
                       frame::SystemError::kNone);
  // The zone and point folders are made on first use; a failure shows as the
  // open's.
  outbound::make_node_folders(place.where);
  const std::string line = flow_line(run.cfg, bundle_name);
  host::File flow = host::File::open(place.path, "ab");
  if (!flow) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + place.shown);
  // One write of the whole line; a failed one is cut off again, so the mailer
  // never reads half a line. The line is on disk before the record of its
  // bundle goes.
  std::int64_t before = flow.size();
  if (flow.write(line) && flow.sync() && flow.close()) return;
  const int error = flow.error();
  if (flow && before >= 0) flow.truncate(before);
  flow.close();
  frame::fatal_write_error(run.out, place.shown, error);
}

}  // namespace marlvex::outbound
