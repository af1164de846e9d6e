#include <cerrno>
#include <cstdint>

#include "config/config.h"
#include "outbound/bundle.h"
#include "frame/output.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"

namespace marlvex::outbound {

namespace {

// The prefix of a failed write, as for the packets.

const char* flow_extension(config::FlowType type) {
  switch (type) {
    case config::FlowType::kHold:
      return "HLO";
    case config::FlowType::kImmediate:
      return "CLO";
    case config::FlowType::kCrash:
      return "DLO";
    case config::FlowType::kNormal:
      break;
  }
  return "FLO";
}

}  // namespace

std::string flow_file_name(const config::NodeEntry& node) {
  return util::format("%04x%04x.", unsigned{node.address.net}, unsigned{node.address.node}) +
         flow_extension(node.flow_type);
}

std::string mailer_path(const std::string& dir, const std::string& name) {
  if (host::is_dos_path(dir)) return dir + name;
  // A POSIX folder: the path binkd on Linux opens, with the letter case found on disk.
  auto host = host::resolve_path(dir + name);
  return host ? *host : dir + name;
}

void write_flow_entry(frame::Run& run, const std::string& bundle_name, int node_index) {
  const config::NodeEntry& node = run.cfg.nodes[node_index];
  std::string path = run.cfg.packet + flow_file_name(node);
  std::string line = "^" + mailer_path(run.cfg.packet, bundle_name) + "\r\n";
  host::File flow = frame::open_file(run.out, path, "ab");
  // One write of the whole line; a failed one is cut off again, so the mailer
  // never reads half a line.
  std::int64_t before = flow.size();
  if (flow.write(line) && flow.flush() && flow.close()) return;
  const int error = flow.error();
  if (flow && before >= 0) flow.truncate(before);
  flow.close();
  frame::fatal_write_error(run.out, path, error);
}

}  // namespace marlvex::outbound
