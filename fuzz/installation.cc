/*
 * Gives file-based targets a configuration parsed once and a folder tree rebuilt for each input.
 * The constructor sets the environment, reads the text and records the folders as scratch-relative
 * paths. A target then calls reset, prepare and the base writers, runs the program, and inspects
 * the result through check_base, read and files. Configured paths pass through relative, which
 * aborts on any other drive.
 */
#include "installation.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "config/reader.h"
#include "fuzz_check.h"
#include "msgbase/base_check.h"
#include "msgbase/base_format.h"
#include "msgbase/msg_base.h"

namespace marlvex::fuzz {

namespace {

constexpr std::string_view kDrive = "F:\\";

// Every caller reports this same place, so the text must tell which check failed.
[[noreturn]] void fail(const std::string& what) { property_failed(__FILE__, __LINE__, what); }

}  // namespace

Installation::Installation(std::string_view config_text) {
  ::setenv("MARLVEX_DRIVE_F", scratch_.path().c_str(), 1);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 7 March 1994, 09:05:11.
  ::setenv("MARLVEX_NOW", "763031111", 1);
  const config::ReadResult r = config::read_config_text(config_text, cfg_);
  if (!r.ok) fail("the installation's configuration is refused: " + r.error.text);
  // Unset folders are skipped, since relative would abort on an empty path.
  for (const std::string* dir : {&cfg_.net_mail, &cfg_.lost_mail, &cfg_.mail, &cfg_.pcboard,
                                 &cfg_.frontdoor, &cfg_.file, &cfg_.work, &cfg_.packet, &cfg_.bad})
    if (!dir->empty()) folders_.push_back(relative(*dir));
  for (const config::AreaEntry& a : cfg_.areas)
    if (!a.base_dir.empty()) folders_.push_back(relative(a.base_dir));
}

std::string Installation::relative(std::string_view configured) const {
  if (configured.substr(0, kDrive.size()) != kDrive)
    fail("not a path on drive F: " + std::string(configured));
  std::string out(configured.substr(kDrive.size()));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void Installation::reset() {
  scratch_.clear();
  for (const std::string& f : folders_) scratch_.make_dir(f);
}

// The run gets its own copy of the configuration, so changes to run.cfg do not reach later inputs.
void Installation::prepare(frame::Run& run) const {
  run.out.console = host::Console(false);
  run.out.no_bell = true;
  run.cfg = cfg_;
}

// An index passed as nullopt is not written, and one already on disk stays; an empty span writes a
// zero-length file.
void Installation::write_base(const config::AreaEntry& area, std::span<const std::uint8_t> msgs,
                              std::optional<std::span<const std::uint8_t>> ndx,
                              std::optional<std::span<const std::uint8_t>> idx) {
  const std::string path = relative(msgbase::area_msgs_path(area));
  scratch_.write_file(path, msgs);
  if (ndx) scratch_.write_file(msgbase::ndx_path(path), *ndx);
  if (idx) scratch_.write_file(msgbase::idx_path(path), *idx);
}

void Installation::write_empty_base(const config::AreaEntry& area, bool with_idx) {
  const auto header = msgbase::encode_msg_base_header({0, 1, 0});
  const std::span<const std::uint8_t> none;
  write_base(area, header, none, with_idx ? std::optional(none) : std::nullopt);
}

std::vector<std::string> Installation::check_base(const config::AreaEntry& area) const {
  const std::string path = relative(msgbase::area_msgs_path(area));
  const std::vector<std::uint8_t> msgs = read(path);
  // The spans set below point into these vectors, which must outlive the check. An absent index
  // stays nullopt, distinct from an empty file.
  std::optional<std::vector<std::uint8_t>> ndx, idx;
  if (std::filesystem::exists(scratch_.at(msgbase::ndx_path(path))))
    ndx = read(msgbase::ndx_path(path));
  if (std::filesystem::exists(scratch_.at(msgbase::idx_path(path))))
    idx = read(msgbase::idx_path(path));
  msgbase::BaseFiles files;
  files.msgs = msgs;
  if (ndx) files.ndx = std::span<const std::uint8_t>(*ndx);
  if (idx) files.idx = std::span<const std::uint8_t>(*idx);
  return msgbase::check_msg_base(files);
}

std::vector<std::uint8_t> Installation::read(std::string_view relative_path) const {
  // Opening at the end makes tellg give the file's size.
  std::ifstream in(scratch_.at(relative_path), std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return {};
  return bytes;
}

std::vector<std::string> Installation::files(std::string_view relative_dir) const {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(scratch_.at(relative_dir), ec))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace marlvex::fuzz
