// The destination at the start of a netmail-conference message. Input: the
// main zone (16 bits), then the converted text.
#include <cstddef>
#include <cstdint>

#include "export/netmail_address.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  fuzz::FuzzInput in(data, size);
  const std::uint16_t main_zone = in.le16();
  const util::Bytes text = in.rest();
  export_::NetmailAddress out;
  const export_::NetmailParse r = export_::parse_netmail_address(text, main_zone, out);
  if (r != export_::NetmailParse::kOk) return 0;
  // The sender takes the body from here on: it must lie inside the text.
  FUZZ_CHECK(out.body_start <= text.size());
  // It follows the address's ")" or the option group's end (")" or ":").
  FUZZ_CHECK(out.body_start > 0);
  FUZZ_CHECK(text[out.body_start - 1] == ')' || text[out.body_start - 1] == ':');
  FUZZ_CHECK((out.attribute_low & ~0x02) == 0x81);
  FUZZ_CHECK((out.attribute_high & ~0x06) == 0x01);
  return 0;
}
