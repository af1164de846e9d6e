// MARLVEX.CFG as read at start-up: the file's bytes decoded as DOS text, then
// the reader. Whatever the bytes, the reader answers with a result, and a
// configuration it accepts keeps the limits of its tables and texts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "config/config.h"
#include "config/reader.h"
#include "fuzz_check.h"
#include "host/file.h"
#include "host/path.h"

namespace marlvex::fuzz {
namespace {

using config::Config;

void check_directory(const std::string& dir) {
  FUZZ_CHECK(dir.size() <= config::kDirWidth + 1);
  // A folder ends with its own form's separator: "/" for one written as a
  // POSIX path, "\" for every other.
  FUZZ_CHECK(dir.empty() || dir.back() == (host::is_posix_form(dir) ? '/' : '\\'));
}

void check_accepted(const Config& cfg, const config::ReadResult& r) {
  FUZZ_CHECK(r.error.text.empty());
  FUZZ_CHECK(cfg.area_count >= 0 && cfg.area_count <= config::kMaxAreas);
  FUZZ_CHECK(cfg.areas.size() == static_cast<std::size_t>(cfg.area_count) + 2);
  FUZZ_CHECK(cfg.node_count() <= config::kMaxNodes);
  FUZZ_CHECK(cfg.aka_count() <= config::kMaxAkas);
  FUZZ_CHECK(cfg.tag.size() <= config::kTagWidth);
  FUZZ_CHECK(cfg.domain.size() <= config::kDomainWidth);
  FUZZ_CHECK(cfg.sysop.size() <= config::kSysopWidth);
  for (const std::string* d : {&cfg.net_mail, &cfg.lost_mail, &cfg.mail, &cfg.pcboard,
                               &cfg.frontdoor, &cfg.file, &cfg.work, &cfg.packet, &cfg.bad})
    check_directory(*d);
  for (const std::string* p :
       {&cfg.zip, &cfg.arc, &cfg.arj, &cfg.lzh, &cfg.unzip, &cfg.unarc, &cfg.unarj, &cfg.unlzh})
    FUZZ_CHECK(p->size() <= config::kProgramWidth);
  for (const config::NodeEntry& n : cfg.nodes) {
    FUZZ_CHECK(n.area_list.size() <= config::kAreaListMax);
    FUZZ_CHECK(n.area_count == n.area_list.size());
    FUZZ_CHECK(n.sysop_name.size() <= config::kSysopWidth);
    FUZZ_CHECK(n.sysop_name_length == n.sysop_name.size());
    FUZZ_CHECK(n.password.size() <= config::kPasswordWidth);
    FUZZ_CHECK(n.use_aka <= 9);
    for (std::uint16_t area : n.area_list) (void)n.carries(area);
    (void)config::address_text(n.address);
  }
  for (const config::AkaEntry& a : cfg.akas) {
    FUZZ_CHECK(a.number <= 9);
    FUZZ_CHECK(a.origin_text.size() <= config::kOriginTextWidth);
    FUZZ_CHECK(a.domain.size() <= config::kDomainWidth);
    FUZZ_CHECK(cfg.aka_by_number(a.number) != nullptr);
  }
  for (int i = 0; i < cfg.area_count; ++i) {
    const config::AreaEntry& a = cfg.areas[i];
    FUZZ_CHECK(a.name.size() <= config::kAreaNameWidth);
    FUZZ_CHECK(!a.base_dir.empty() && a.base_dir.size() <= config::kDirWidth);
    FUZZ_CHECK(a.base_file.size() <= config::kBaseFileWidth);
  }
  FUZZ_CHECK(cfg.areas[cfg.area_count].name == "NET_MAIL");
  FUZZ_CHECK(cfg.areas[cfg.area_count + 1].name == "LOST_MAIL");
}

}  // namespace
}  // namespace marlvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  const std::string text = host::decode_dos_text(std::span(data, size));
  config::Config cfg;
  const config::ReadResult r = config::read_config_text(text, cfg);
  if (r.ok) {
    fuzz::check_accepted(cfg, r);
  } else {
    FUZZ_CHECK(!r.error.text.empty());
    FUZZ_CHECK(r.error.line >= 0);
    FUZZ_CHECK(r.warnings.empty());
    (void)config::error_prefix(r.error.line);
  }
  // Reading the same text again into the filled configuration gives the same
  // answer: the reader empties what it fills.
  config::Config again = cfg;
  const config::ReadResult r2 = config::read_config_text(text, again);
  FUZZ_CHECK(r2.ok == r.ok && r2.error.line == r.error.line && r2.error.text == r.error.text);
  FUZZ_CHECK(again.areas.size() == cfg.areas.size() && again.nodes.size() == cfg.nodes.size() &&
             again.akas.size() == cfg.akas.size());
  return 0;
}
