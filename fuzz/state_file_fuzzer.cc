// MARLVEX.CNF: the records of a file loaded into an area table, new numbers
// given to the areas, and the file saved again. The saved bytes are whole
// records, keep every record that names no area as it was, and load back to
// the numbers that were saved.
//
// Input: a byte choosing the table and NET_TOSS, the numbers given to each
// area before the save (three signed 16-bit words per area, 0 keeping the
// loaded number) and the stamp, then the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "areas/state_file.h"
#include "config/config.h"
#include "frame/run.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

namespace marlvex::fuzz {
namespace {

using config::AreaEntry;
using config::Config;

AreaEntry area(std::int16_t number, const char* name) {
  AreaEntry a;
  a.number = number;
  a.name = name;
  a.base_dir = "C:\\PCB\\MAIN\\";
  return a;
}

// The table of a configuration: a few ordinary areas, optionally a second
// area of the same name, an area that calls itself NET_MAIL and one whose
// name fills all 20 characters (running into the stamp's bytes), then the
// two pseudo-areas.
Config make_config(std::uint8_t choice) {
  Config cfg;
  cfg.net_toss = static_cast<config::NetToss>(choice % 3);
  cfg.areas.push_back(area(1, "FIDO.SYSOP"));
  cfg.areas.push_back(area(2, "LOCAL.TEST"));
  if (choice & 0x04) cfg.areas.push_back(area(3, "FIDO.SYSOP"));
  if (choice & 0x08) cfg.areas.push_back(area(4, "NET_MAIL"));
  if (choice & 0x10) cfg.areas.push_back(area(5, "ABCDEFGHIJKLMNOPQRST"));
  if (choice & 0x20) cfg.areas.push_back(area(6, "A"));
  cfg.area_count = static_cast<int>(cfg.areas.size());
  cfg.areas.push_back(area(0, "NET_MAIL"));
  cfg.areas.push_back(area(0, "LOST_MAIL"));
  return cfg;
}

bool first_of_its_name(const Config& cfg, std::size_t i) {
  for (std::size_t j = 0; j < i; ++j)
    if (cfg.areas[j].name == cfg.areas[i].name) return false;
  return true;
}

bool names_an_area(const Config& cfg, std::span<const std::uint8_t> record) {
  std::size_t len = 0;
  while (len < areas::kNameWidth && record[areas::kNameOffset + len] != 0) ++len;
  for (const AreaEntry& a : cfg.areas)
    if (a.name.size() == len && std::memcmp(a.name.data(), record.data(), len) == 0) return true;
  return false;
}

}  // namespace
}  // namespace marlvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  using fuzz::FuzzInput;
  FuzzInput in(data, size);
  config::Config cfg = fuzz::make_config(in.byte());
  std::vector<std::int32_t> numbers;
  for (std::size_t i = 0; i < cfg.areas.size() * 3; ++i)
    numbers.push_back(static_cast<std::int16_t>(in.le16()));
  frame::NetmailStamp new_stamp{in.le16(), in.le16()};
  const std::span<const std::uint8_t> file = in.rest();

  frame::NetmailStamp stamp;
  areas::load_last_read(file, cfg, stamp);
  // A word of 0 keeps the loaded number, any other replaces it.
  auto give = [](std::int32_t& field, std::int32_t value) {
    if (value != 0) field = value;
  };
  for (std::size_t i = 0; i < cfg.areas.size(); ++i) {
    give(cfg.areas[i].export_pointer, numbers[3 * i]);
    give(cfg.areas[i].exported_total, numbers[3 * i + 1]);
    give(cfg.areas[i].imported_total, numbers[3 * i + 2]);
  }
  const std::vector<std::uint8_t> saved = areas::save_last_read(file, cfg, new_stamp);

  const std::size_t whole = file.size() / areas::kRecordSize * areas::kRecordSize;
  FUZZ_CHECK(saved.size() % areas::kRecordSize == 0);
  FUZZ_CHECK(saved.size() >= whole);
  for (std::size_t off = 0; off < whole; off += areas::kRecordSize) {
    const auto old_record = file.subspan(off, areas::kRecordSize);
    const auto new_record = std::span(saved).subspan(off, areas::kRecordSize);
    FUZZ_CHECK(std::memcmp(old_record.data(), new_record.data(), areas::kNameWidth - 4) == 0);
    if (!fuzz::names_an_area(cfg, old_record))
      FUZZ_CHECK(std::memcmp(old_record.data(), new_record.data(), areas::kRecordSize) == 0);
  }
  for (const config::AreaEntry& a : cfg.areas) FUZZ_CHECK(a.in_state_file);

  // Saving what was just saved changes nothing.
  config::Config again = cfg;
  FUZZ_CHECK(areas::save_last_read(saved, again, new_stamp) == saved);

  // Loading the saved file gives every area that is the first of its name the
  // numbers it was saved with.
  config::Config loaded = cfg;
  for (config::AreaEntry& a : loaded.areas)
    a.export_pointer = a.exported_total = a.imported_total = -7;
  frame::NetmailStamp loaded_stamp{1, 1};
  areas::load_last_read(saved, loaded, loaded_stamp);
  for (std::size_t i = 0; i < cfg.areas.size(); ++i) {
    if (!fuzz::first_of_its_name(cfg, i)) continue;
    FUZZ_CHECK(loaded.areas[i].export_pointer == cfg.areas[i].export_pointer);
    FUZZ_CHECK(loaded.areas[i].exported_total == cfg.areas[i].exported_total);
    FUZZ_CHECK(loaded.areas[i].imported_total == cfg.areas[i].imported_total);
  }
  if (cfg.net_toss != config::NetToss::kFrontDoor)
    FUZZ_CHECK(loaded_stamp.date == new_stamp.date && loaded_stamp.time == new_stamp.time);
  return 0;
}
