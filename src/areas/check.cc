/*
 * Gathers the problems of an installation as lines of text and prints them with a count. The
 * command first reads and parses the configuration; if either step fails it reports that single
 * problem and stops, since nothing later could be judged. Otherwise one Checker goes through
 * folders, areas, archivers, links and settings, and its methods append to the same list, so the
 * order of the calls is the order of the report. The saved export pointers have to be loaded
 * before the loop over the areas, which compares them with the high number of each base it could
 * read.
 */
#include "areas/check.h"

#include <cstdio>
#include <optional>

#include "areas/state_file.h"
#include "host/child.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/base_check.h"
#include "msgbase/base_format.h"
#include "msgbase/msg_base.h"
#include "util/format.h"

namespace marlvex::areas {

namespace {

// Methods note a problem and return instead of ending the program, so one run can report many of
// them. The configuration is held by reference and must outlive the checker.
struct Checker {
  config::Config& cfg;
  std::vector<std::string> found;

  void add(std::string text) { found.push_back(std::move(text)); }

  // The host form of a configured path, or nullopt after noting the drive
  // that has no mapping.
  std::optional<std::string> host_of(const std::string& what, const std::string& path) {
    if (auto host = host::resolve_path(path)) return host;
    // The drive letter is the first character of the path: D:\MAIL without a mapping is reported
    // as drive D: and MARLVEX_DRIVE_D.
    add(util::format("%s %s: drive %c: has no MARLVEX_DRIVE_%c set", what.c_str(), path.c_str(),
                     path[0], path[0]));
    return std::nullopt;
  }

  // False when the folder has a problem (noted).
  bool folder(const std::string& what, const std::string& path) {
    // An empty path counts as a folder that is not set and passes without a note; it also never
    // reaches path[0] in host_of.
    if (path.empty()) return true;
    auto host = host_of(what, path);
    if (!host) return false;
    if (host::file_exists(path.substr(0, path.find_last_not_of("\\/") + 1)))
      add(util::format("%s %s: %s is a file, not a folder", what.c_str(), path.c_str(),
                       host->c_str()));
    else if (!host::is_directory(path))
      add(util::format("%s %s: folder %s does not exist", what.c_str(), path.c_str(),
                       host->c_str()));
    else if (!host::is_writable_directory(path))
      add(util::format("%s %s: folder %s cannot be written", what.c_str(), path.c_str(),
                       host->c_str()));
    else
      return true;
    return false;
  }

  // Reads one base file; nullopt (noted) when it cannot be read.
  std::optional<std::vector<std::uint8_t>> base_file(const std::string& what,
                                                     const std::string& path,
                                                     const std::string& host) {
    auto bytes = host::read_file(path);
    if (!bytes) add(util::format("%s: %s cannot be read", what.c_str(), host.c_str()));
    return bytes;
  }

  // The base of an area: present and sound. The high number, when the base
  // could be read.
  std::optional<std::int32_t> base(const config::AreaEntry& area) {
    const std::string what = "AREA " + area.name;
    const std::string msgs = msgbase::area_msgs_path(area);
    auto host = host::resolve_path(msgs);  // a drive without mapping: noted with the folder
    // Nothing is noted here, and the caller takes nullopt to mean that there is no high number to
    // compare.
    if (!host) return std::nullopt;
    if (!host::file_exists(msgs)) {
      add(util::format("%s: message base %s does not exist", what.c_str(), host->c_str()));
      return std::nullopt;
    }
    auto bytes = base_file(what, msgs, *host);
    if (!bytes) return std::nullopt;
    msgbase::BaseFiles files{*bytes, std::nullopt, std::nullopt};
    // Declared outside the branches that fill them, so that their bytes last until check_msg_base
    // has run.
    std::optional<std::vector<std::uint8_t>> ndx, idx;
    const std::string idx_path = msgbase::idx_path(msgs);
    const std::string ndx_path = msgbase::ndx_path(msgs);
    if (host::file_exists(idx_path)) {
      idx = base_file(what, idx_path, host::resolve_path(idx_path).value_or(idx_path));
      // An .IDX that exists but cannot be read ends the check of this base, already noted by
      // base_file; it is not treated as missing, which would wrongly demand an .NDX.
      if (!idx) return std::nullopt;
      files.idx = *idx;
    }
    // The .NDX may be missing only when there is an .IDX.
    if (!files.idx || host::file_exists(ndx_path)) {
      const std::string ndx_host = host::resolve_path(ndx_path).value_or(ndx_path);
      // True only when the .IDX is missing too, as the outer condition lets a missing .NDX through
      // in that case alone. With both indexes present, both are read and checked.
      if (!host::file_exists(ndx_path)) {
        add(util::format("%s: index %s does not exist", what.c_str(), ndx_host.c_str()));
        return std::nullopt;
      }
      ndx = base_file(what, ndx_path, ndx_host);
      if (!ndx) return std::nullopt;
      files.ndx = *ndx;
    }
    const std::vector<std::string> faults = msgbase::check_msg_base(files);
    for (const std::string& f : faults)
      add(util::format("%s: %s: %s", what.c_str(), host->c_str(), f.c_str()));
    // A faulty base gives no high number, so the caller draws no conclusion from it. The size test
    // also protects first() below, which needs at least kBaseNumbersSize bytes.
    if (!faults.empty() || bytes->size() < msgbase::kBaseNumbersSize) return std::nullopt;
    return msgbase::decode_msg_base_header(
               std::span<const std::uint8_t>(*bytes).first<msgbase::kBaseNumbersSize>())
        .high;
  }

  void program(const char* keyword, const std::string& name) {
    if (!host::locate_program(name).empty()) return;
    add(util::format("%s %s: not found along PATH nor in %s", keyword, name.c_str(),
                     host::adapter_dir().c_str()));
  }

  void archivers() {
    // One row per archive type. The programs are pointers to members of Config, so cfg.*p.pack
    // reads the configured name for that row.
    struct Programs {
      config::Compress type;
      const char* pack_word;
      const std::string config::Config::*pack;
      const char* unpack_word;
      const std::string config::Config::*unpack;
    };
    const Programs all[] = {
        {config::Compress::kZip, "ZIP", &config::Config::zip, "UNZIP", &config::Config::unzip},
        {config::Compress::kArc, "ARC", &config::Config::arc, "UNARC", &config::Config::unarc},
        {config::Compress::kArj, "ARJ", &config::Config::arj, "UNARJ", &config::Config::unarj},
        {config::Compress::kLzh, "LZH", &config::Config::lzh, "UNLZH", &config::Config::unlzh},
    };
    // The packers of the links' COMPRESS types; their unpackers, for links
    // send in the type they get, and UNZIP always.
    for (const Programs& p : all) {
      // With a single link of type ARJ, the programs looked for are ARJ, UNARJ and UNZIP, but not
      // ZIP.
      bool used = false;
      for (const config::NodeEntry& n : cfg.nodes) used = used || n.compress == p.type;
      if (used) program(p.pack_word, cfg.*p.pack);
      if (used || p.type == config::Compress::kZip) program(p.unpack_word, cfg.*p.unpack);
    }
  }

  // Compares areas and links in both directions: first areas that no link carries, then area
  // numbers in a link's list that match no area. Only the first area_count entries take part, so
  // the built-in areas behind them are never reported as uncarried.
  void links() {
    for (int i = 0; i < cfg.area_count; ++i) {
      const config::AreaEntry& a = cfg.areas[i];
      bool carried = false;
      for (const config::NodeEntry& n : cfg.nodes)
        carried = carried || n.carries(static_cast<std::uint16_t>(a.number));
      if (!carried) add(util::format("AREA %d %s: no NODE carries it", a.number, a.name.c_str()));
    }
    for (const config::NodeEntry& n : cfg.nodes) {
      if (n.area_list.empty()) {
        add("NODE " + config::address_text(n.address) + ": carries no area");
        continue;
      }
      for (std::uint16_t number : n.area_list) {
        bool known = false;
        // The list holds unsigned 16-bit numbers, and the cast brings them to the signed form for
        // the comparison: 40000 becomes -25536.
        for (int i = 0; i < cfg.area_count; ++i)
          known = known || cfg.areas[i].number == static_cast<std::int16_t>(number);
        if (!known)
          add(util::format("NODE %s: area %u is no configured AREA",
                           config::address_text(n.address).c_str(), number));
      }
    }
  }

  void settings() {
    if (cfg.interface == config::Interface::kBinkley && !cfg.route)
      add("INTERFACE BINKLEY without ROUTE: netmail to nodes that are no link stays in the "
          "MAIL folder " +
          host::resolve_path(cfg.mail).value_or(cfg.mail));
    const std::string address = config::address_text(cfg.origin);
    const std::size_t open = cfg.tag.find('(');
    // Without an opening parenthesis, close becomes npos as well, so the one test below covers
    // both missing characters. Only the first opening parenthesis counts: for the tag "Home
    // (2:5/7)" the part searched is "(2:5/7", and other words may stand beside the address inside
    // it.
    const std::size_t close = open == std::string::npos ? open : cfg.tag.find(')', open);
    if (close == std::string::npos ||
        cfg.tag.substr(open, close - open).find(address) == std::string::npos)
      add("TAG \"" + cfg.tag + "\": the origin line lacks the address in parentheses, \"(" +
          address + ")\"");
  }
};

}  // namespace

// Changes cfg in memory, since load_last_read puts the saved pointers and totals into its areas.
// The reader's own warnings and notes come first in the result.
std::vector<std::string> check_installation(config::Config& cfg, const config::ReadResult& read) {
  Checker c{cfg, {}};
  for (const std::string& w : read.warnings) c.add(w);
  for (const std::string& n : read.notes) c.add(n);
  const std::pair<const char*, const std::string*> folders[] = {
      {"PACKET", &cfg.packet},       {"FILE", &cfg.file},
      {"WORK", &cfg.work},           {"BAD", &cfg.bad},
      {"MAIL", &cfg.mail},           {"NET_MAIL", &cfg.net_mail},
      {"LOST_MAIL", &cfg.lost_mail}, {"PCBOARD", &cfg.pcboard},
  };
  for (const auto& [what, dir] : folders) c.folder(what, *dir);

  // Without a record in MARLVEX.CNF an area's export pointer is 0 (SET and
  // EXPORT never leave it below 1), and the first EXPORT sends every message
  // its base holds.
  frame::NetmailStamp stamp;
  // A missing or unreadable state file is passed over and leaves the pointers as they are. The
  // stamp is filled only because the loader needs a place for it, and is then dropped.
  if (auto cnf = host::read_file(kLastReadFileName)) load_last_read(*cnf, cfg, stamp);
  for (std::size_t i = 0; i < cfg.areas.size(); ++i) {
    const config::AreaEntry& a = cfg.areas[i];
    // Entries from area_count on have no AREA line of their own; their folder is tested without a
    // note, and an empty one passes.
    const bool configured = static_cast<int>(i) < cfg.area_count;
    // A folder with a problem is noted once, not again for its base.
    const bool folder_ok = configured ? c.folder("AREA " + a.name, a.base_dir)
                                      : a.base_dir.empty() || host::is_directory(a.base_dir);
    if (!folder_ok || a.base_mode == config::BaseMode::kNoBase) continue;
    std::optional<std::int32_t> high = c.base(a);
    // The entry at index area_count is NET_MAIL, hence <= and not <.
    const bool exported = static_cast<int>(i) <= cfg.area_count;  // not LOST_MAIL
    // A pointer of 0 with a high number of 120 gives the note. A pointer of 1, which stands for
    // last read 0, does not, and neither does an empty base, from which nothing would be sent.
    if (exported && high && *high > 0 && a.export_pointer == 0)
      c.add(
          util::format("AREA %s: no export pointer yet, the first EXPORT sends all %d "
                       "messages; run SET ALL TOP first",
                       a.name.c_str(), *high));
  }
  c.archivers();
  c.links();
  c.settings();
  // A member is not moved out implicitly on return, so without std::move the whole list would be
  // copied.
  return std::move(c.found);
}

int run_check() {
  auto text = host::read_file(config::kConfigFileName);
  if (!text) {
    std::printf("%s: cannot be read\nCHECK: 1 problem found\n",
                host::in_current_folder(config::kConfigFileName).c_str());
    return 1;
  }
  config::Config cfg;
  // The DOS text is decoded before parsing, so names and paths are already converted when they
  // reach cfg.
  config::ReadResult read = config::read_config_text(host::decode_dos_text(*text), cfg);
  if (!read.ok) {
    std::printf("%s%s\nCHECK: 1 problem found\n", config::error_prefix(read.error.line).c_str(),
                read.error.text.c_str());
    return 1;
  }
  const std::vector<std::string> found = check_installation(cfg, read);
  for (const std::string& f : found) std::printf("%s\n", f.c_str());
  if (found.empty())
    std::printf("CHECK: no problems found\n");
  else
    std::printf("CHECK: %zu problem%s found\n", found.size(), found.size() == 1 ? "" : "s");
  return found.empty() ? 0 : 1;
}

}  // namespace marlvex::areas
