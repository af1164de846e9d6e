// Small bases built byte by byte for the tests, and a run whose area table
// points at them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/run.h"
#include "msgbase/base_format.h"
#include "msgbase/mbf.h"
#include "msgbase/msg_base.h"
#include "support/run_binary.h"

namespace marlvex::msgbase::fixture {

inline std::string bytes_text(std::span<const std::uint8_t> b) {
  return std::string(b.begin(), b.end());
}
inline std::vector<std::uint8_t> text_bytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}
inline std::string mbf(std::int32_t v) { return bytes_text(long_to_mbf(v)); }

// The MSGS and .NDX bytes of a base whose messages are numbered low to
// low + count - 1, each with the text "message N" in one text block.
struct BaseBytes {
  std::string msgs;
  std::string index;
};

inline BaseBytes build_base(std::int32_t low, std::int32_t count) {
  BaseBytes b;
  const std::int32_t high = count > 0 ? low + count - 1 : low - 1;
  b.msgs = bytes_text(encode_msg_base_header({high, low, count}));
  for (std::int32_t n = low; n < low + count; ++n) {
    const auto block = static_cast<std::int32_t>(b.msgs.size() / kBlockSize + 1);
    b.index += mbf(block);
    MsgHeader h;
    h.number = n;
    h.block_count = 2;
    h.date = "03-07-94";
    h.time = "09:05";
    h.to = "ALL";
    h.from = "SYSOP";
    h.subject = "Subject " + std::to_string(n);
    b.msgs += bytes_text(encode_msg_header(h));
    std::string text = "message " + std::to_string(n);
    text.resize(kBlockSize, ' ');
    b.msgs += text;
  }
  return b;
}

inline void write_base(const std::string& dir, const BaseBytes& b) {
  testing::write_bytes(dir + "/MSGS", b.msgs);
  testing::write_bytes(dir + "/MSGS.NDX", b.index);
}

// A run with the configured areas ECHO1 (normal), DUPES (duplicate
// checking) and TRANSIT (no base) on bases in dir (ECHO1 and DUPES share
// dir/MSGS), then NET_MAIL and LOST_MAIL.
inline frame::Run make_run(const std::string& dir, bool network = false) {
  frame::Run run;
  run.out.no_bell = true;
  run.out.console = host::Console(false);
  auto area = [&](std::int16_t number, const char* name, config::BaseMode mode) {
    config::AreaEntry a;
    a.number = number;
    a.name = name;
    a.base_dir = dir + "/";
    a.base_mode = mode;
    return a;
  };
  run.cfg.areas = {
      area(1, "ECHO1", config::BaseMode::kNormal), area(2, "DUPES", config::BaseMode::kDupeCheck),
      area(3, "TRANSIT", config::BaseMode::kNoBase), area(0, "NET_MAIL", config::BaseMode::kNormal),
      area(0, "LOST_MAIL", config::BaseMode::kNormal)};
  run.cfg.areas[3].base_file = "MATRIX";
  run.cfg.areas[4].base_file = "LOST";
  run.cfg.area_count = 3;
  run.cfg.network = network;
  return run;
}

// The base header numbers as they stand in the file.
inline MsgBaseHeader numbers_on_disk(const std::string& dir) {
  const std::string m = testing::read_bytes(dir + "/MSGS");
  std::array<std::uint8_t, kBaseNumbersSize> b{};
  for (std::size_t i = 0; i < b.size() && i < m.size(); ++i) b[i] = static_cast<std::uint8_t>(m[i]);
  return decode_msg_base_header(b);
}

// Lock waits take no time in the tests.
class FastLockRetry {
 public:
  FastLockRetry() {
    set_lock_retry_wait([](int) {});
  }
  ~FastLockRetry() { set_lock_retry_wait({}); }
};

}  // namespace marlvex::msgbase::fixture
