// A small installation for the targets that run a phase of the program on
// files: its configuration, read once from a MARLVEX.CFG text whose folders
// are on drive F:, and a scratch folder that drive F: is mapped to. Before
// every input the folder is emptied and the configured folders made again.
// The clock is fixed (MARLVEX_NOW, TZ=UTC) so that every input gives the same
// names and stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "frame/run.h"
#include "scratch_dir.h"

namespace marlvex::fuzz {

class Installation {
 public:
  // Aborts when the text is not a configuration the reader accepts.
  explicit Installation(std::string_view config_text);

  const config::Config& config() const { return cfg_; }
  ScratchDir& scratch() { return scratch_; }

  // Empties the folder and makes every folder of the configuration again.
  void reset();
  // A run with the configuration, quiet (no terminal, no bell, no log).
  void prepare(frame::Run& run) const;

  // Path in the scratch folder of a configured F: path.
  std::string relative(std::string_view configured) const;
  // Writes the MSGS file of an area's base and the indexes given: the old
  // .NDX, the .IDX of PCBoard 15, or both.
  void write_base(const config::AreaEntry& area, std::span<const std::uint8_t> msgs,
                  std::optional<std::span<const std::uint8_t>> ndx,
                  std::optional<std::span<const std::uint8_t>> idx = std::nullopt);
  // An empty base as the BBS makes it: high 0, low 1, nothing active; with an
  // empty .NDX, and an empty .IDX too when asked.
  void write_empty_base(const config::AreaEntry& area, bool with_idx = false);
  // The check of base_check.h over the base's files as they are now; the
  // faults found.
  std::vector<std::string> check_base(const config::AreaEntry& area) const;
  // The bytes of a file in the scratch folder; empty when it cannot be read.
  std::vector<std::uint8_t> read(std::string_view relative_path) const;
  // The names of the regular files of a folder of the scratch folder, sorted.
  std::vector<std::string> files(std::string_view relative_dir) const;

 private:
  ScratchDir scratch_;
  config::Config cfg_;
  std::vector<std::string> folders_;
};

}  // namespace marlvex::fuzz
