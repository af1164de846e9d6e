// The AreaFix request text and what it does to MARLVEX.CFG: the request's
// lines read against the areas of a configuration, the node's new NODE line,
// and the configuration file rewritten with it.
//
// The configuration is part of the input, so that the rewrite meets every
// shape of file the reader accepts. For a file that reads, the rewrite must
// find the node's NODE line where the reader found it, and the rewritten file
// must read again with the same tables and, for that node, exactly the areas
// the request left linked. The subject's password is masked in the copies.
//
// Input: a byte choosing the node, the configuration file and the subject
// each with a 16-bit length in front, then the request text (base text,
// lines ending with 0xE3).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/reader.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "host/file.h"
#include "netmail/areafix.h"

namespace marlvex::fuzz {
namespace {

using config::AreaEntry;
using config::Config;

std::string_view text_of(util::Bytes b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

void check_subject(std::string_view subject) {
  FUZZ_CHECK(netmail::subject_password(subject).size() <= config::kPasswordWidth);
  const std::string masked = netmail::masked_subject(subject);
  const std::size_t word = std::min(subject.find(' '), subject.size());
  if (word == 0) {
    FUZZ_CHECK(masked == subject);
  } else {
    FUZZ_CHECK(masked == std::string(netmail::kPasswordMask) + std::string(subject.substr(word)));
  }
}

std::set<std::uint16_t> numbers_linked(std::span<const AreaEntry> areas,
                                       const std::vector<bool>& linked) {
  std::set<std::uint16_t> s;
  for (std::size_t i = 0; i < areas.size(); ++i)
    if (linked[i]) s.insert(static_cast<std::uint16_t>(areas[i].number));
  return s;
}

Config read(util::Bytes file, const char* what) {
  Config cfg;
  const config::ReadResult r = config::read_config_text(host::decode_dos_text(file), cfg);
  if (!r.ok)
    property_failed(__FILE__, __LINE__,
                    std::string(what) + " does not read: line " + std::to_string(r.error.line) +
                        ": " + r.error.text);
  return cfg;
}

}  // namespace
}  // namespace marlvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  fuzz::FuzzInput in(data, size);
  const std::uint8_t choice = in.byte();
  const util::Bytes file = in.part();
  const std::string_view subject = fuzz::text_of(in.part());
  const util::Bytes text = in.rest();
  fuzz::check_subject(subject);
  (void)netmail::is_query(subject);

  config::Config cfg;
  const bool readable = config::read_config_text(host::decode_dos_text(file), cfg).ok;
  const std::span<const config::AreaEntry> areas(cfg.areas.data(),
                                                 readable ? cfg.area_count : cfg.areas.size());
  if (!readable || cfg.nodes.empty()) {
    const netmail::RequestLines lines = netmail::read_request_lines(text, areas, choice);
    FUZZ_CHECK(lines.actions.size() == areas.size());
    config::FtnAddress somebody{2, 280, 4, 0};
    (void)netmail::rewrite_config_text(file, choice, somebody, "NODE     2:280/4  1\n");
    return 0;
  }

  const int node_index = choice % cfg.node_count();
  const config::NodeEntry& node = cfg.nodes[node_index];
  const netmail::RequestLines lines = netmail::read_request_lines(text, areas, node.level);
  FUZZ_CHECK(lines.actions.size() == areas.size());
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (lines.actions[i] == netmail::AreafixAction::kNone) continue;
    FUZZ_CHECK(lines.changed);
    FUZZ_CHECK((lines.actions[i] == netmail::AreafixAction::kSkip) ==
               (areas[i].level > node.level));
  }
  const std::vector<bool> linked = netmail::linked_after(areas, lines.actions, node.area_list);
  FUZZ_CHECK(linked.size() == areas.size());
  const std::string line = netmail::node_line_text(node.address, areas, linked);
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  // Too long a line is refused by AreaFix and never written.
  if (!netmail::node_line_fits(line)) return 0;

  const std::optional<std::vector<std::uint8_t>> rewritten =
      netmail::rewrite_config_text(file, node.config_line, node.address, line);
  FUZZ_CHECK(rewritten.has_value());
  const config::Config after = fuzz::read(*rewritten, "the rewritten MARLVEX.CFG");
  FUZZ_CHECK(after.area_count == cfg.area_count);
  FUZZ_CHECK(after.node_count() == cfg.node_count());
  FUZZ_CHECK(after.aka_count() == cfg.aka_count());
  for (int i = 0; i < cfg.area_count; ++i) {
    FUZZ_CHECK(after.areas[i].name == cfg.areas[i].name);
    FUZZ_CHECK(after.areas[i].number == cfg.areas[i].number);
    FUZZ_CHECK(after.areas[i].base_dir == cfg.areas[i].base_dir);
  }
  for (int i = 0; i < cfg.node_count(); ++i) {
    FUZZ_CHECK(after.nodes[i].address == cfg.nodes[i].address);
    FUZZ_CHECK(after.nodes[i].password == cfg.nodes[i].password);
    if (i != node_index) FUZZ_CHECK(after.nodes[i].area_list == cfg.nodes[i].area_list);
  }
  const std::vector<std::uint16_t>& list = after.nodes[node_index].area_list;
  FUZZ_CHECK(std::set<std::uint16_t>(list.begin(), list.end()) ==
             fuzz::numbers_linked(areas, linked));
  return 0;
}
