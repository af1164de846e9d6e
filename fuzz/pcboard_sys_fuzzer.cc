// PCBOARD.SYS as the door reads it: the first 126 bytes (or fewer) of the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/door.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex::frame;
  // The door never reads more than the block.
  const std::span<const std::uint8_t> block(data, size < kPcboardSysSize ? size : kPcboardSysSize);
  const DoorInfo info = parse_pcboard_sys(block);
  if (block.size() < kPcboardSysSize) {
    FUZZ_CHECK(info.local && !info.ansi && !info.port && info.speed == 0 &&
               info.caller_name.empty());
    return 0;
  }
  FUZZ_CHECK(info.caller_name.size() <= kNameWidth);
  FUZZ_CHECK(info.caller_name.empty() || info.caller_name.back() != ' ');
  FUZZ_CHECK(!info.port || *info.port <= 8);
  FUZZ_CHECK(info.ansi == (block[kGraphicsOffset] == 'Y'));
  const std::optional<std::uint8_t> code = fossil_speed_code(info.speed);
  FUZZ_CHECK(!code || *code < 8);
  const std::uint8_t parameters = fossil_parameter_byte(info.speed);
  FUZZ_CHECK((parameters & 0x1F) == 0x03);
  FUZZ_CHECK((parameters >> 5) == code.value_or(0));
  return 0;
}
