// The text of an imported message turned into base text. Input: a byte of
// flags (bit 0: netmail), how many times the text is repeated (so that a small
// input reaches the 65,535-byte limit), the preset origin zone and point, then
// the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/run.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "msgbase/inbound_message.h"
#include "msgbase/text_to_base.h"
#include "util/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  fuzz::FuzzInput in(data, size);
  const bool netmail = (in.byte() & 0x01) != 0;
  const std::size_t copies = 1 + in.byte();
  msgbase::InboundMessage msg;
  msg.origin_zone = in.le16();
  msg.origin_point = in.le16();
  const std::uint16_t zone = msg.origin_zone;
  const std::uint16_t point = msg.origin_point;
  const util::Bytes text = in.rest();
  for (std::size_t i = 0; i < copies; ++i)
    msg.text.insert(msg.text.end(), text.begin(), text.end());
  const auto end = std::find(msg.text.begin(), msg.text.end(), 0);
  const std::size_t read_length = static_cast<std::size_t>(end - msg.text.begin());

  frame::Run run;
  run.out.console = host::Console(false);
  run.out.no_bell = true;
  const std::size_t n = msgbase::convert_text_to_base(run, msg, netmail);

  FUZZ_CHECK(n == msg.text.size());
  FUZZ_CHECK(n <= msgbase::kMessageTextLimit);
  // Nothing is added: at most the bytes before the first NUL, or the cut.
  FUZZ_CHECK(n <= read_length || n == msgbase::kMessageTextLimit);
  // Every CR became a line end.
  FUZZ_CHECK(std::find(msg.text.begin(), msg.text.end(), '\r') == msg.text.end());
  if (!netmail) FUZZ_CHECK(msg.origin_zone == zone && msg.origin_point == point);
  return 0;
}
