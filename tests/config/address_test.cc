#include "config/address.h"

#include <gtest/gtest.h>

#include <string>

namespace marlvex::config {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr auto kOk = AddressStatus::kOk;
constexpr auto kNoData = AddressStatus::kNoData;
constexpr auto kBad = AddressStatus::kIncorrect;
constexpr auto kTooLarge = AddressStatus::kTooLarge;

struct AddressCase {
  std::string text;
  bool list_may_follow;
  AddressStatus status;
  FtnAddress address;      // checked when kOk
  std::size_t list_start;  // checked when kOk
};

const AddressCase kCases[] = {
    // The three text forms; a missing zone is 2, a missing point 0.
    {"2:280/5.1", false, kOk, {2, 280, 5, 1}, npos},
    {"3:100/7", false, kOk, {3, 100, 7, 0}, npos},
    {"280/5", false, kOk, {2, 280, 5, 0}, npos},
    {" \t 1:2/3", false, kOk, {1, 2, 3, 0}, npos},
    // Nothing left after the blanks.
    {"", false, kNoData, {}, npos},
    {"  \t ", true, kNoData, {}, npos},
    // Five-digit fields are accepted, six are not.
    {"12345:280/5", false, kOk, {12345, 280, 5, 0}, npos},
    {"123456:280/5", false, kBad, {}, npos},
    {"12345/54321", false, kOk, {2, 12345, 54321, 0}, npos},
    {"123456/5", false, kBad, {}, npos},
    {"2:123456/5", false, kBad, {}, npos},
    {"2:280/123456", false, kBad, {}, npos},
    {"2:280/5.12345", false, kOk, {2, 280, 5, 12345}, npos},
    {"2:280/5.123456", false, kBad, {}, npos},
    // No "/" at all.
    {"280", false, kBad, {}, npos},
    {"2:280", false, kBad, {}, npos},
    {"2:", false, kBad, {}, npos},
    // Every field within 16 bits: 65535 is the largest.
    {"65535:65535/65535.65535", false, kOk, {65535, 65535, 65535, 65535}, npos},
    {"99999:1/2", false, kTooLarge, {}, npos},
    {"2:65536/2", false, kTooLarge, {}, npos},
    {"2:1/99999", true, kTooLarge, {}, npos},
    {"2:1/2.65536", false, kTooLarge, {}, npos},
    {"2:1/2.70000 1,2", true, kTooLarge, {}, npos},
    // A field holds digits only; an empty one is 0.
    {"2:38x/5", false, kBad, {}, npos},
    {"2x:38/5", false, kBad, {}, npos},
    {"2:280/5x", false, kBad, {}, npos},
    {"2:280/5.1x", false, kBad, {}, npos},
    {"2:280/5.1x 1,2", true, kBad, {}, npos},
    {"2:280/-5", false, kBad, {}, npos},
    {"2:+280/5", false, kBad, {}, npos},
    {":/", false, kOk, {0, 0, 0, 0}, npos},
    {"2:280/", false, kOk, {2, 280, 0, 0}, npos},
    {"2:280/5.", false, kOk, {2, 280, 5, 0}, npos},
    {"2:280/12345x", false, kBad, {}, npos},
    // Without an area list: after a point anything may follow a blank, after a node only ".".
    {"2:280/5.1 more text", false, kOk, {2, 280, 5, 1}, npos},
    {"2:280/5 more text", false, kBad, {}, npos},
    // A tab is no blank: in the node field it is a stray character.
    {"2:280/5\t", false, kBad, {}, npos},
    // With an area list: a blank after the node or point number starts it.
    {"2:280/5 1,2", true, kOk, {2, 280, 5, 0}, 7},
    {"2:280/5.1 1,2", true, kOk, {2, 280, 5, 1}, 9},
    {"2:280/5", true, kOk, {2, 280, 5, 0}, npos},
    {"2:280/5.1", true, kOk, {2, 280, 5, 1}, npos},
    {"  280/5 ", true, kOk, {2, 280, 5, 0}, 7},
    {"2:280/5\t1,2", true, kBad, {}, npos},
};

TEST(ParseAddress, Table) {
  for (const AddressCase& c : kCases) {
    SCOPED_TRACE("\"" + c.text + "\" list=" + std::to_string(c.list_may_follow));
    AddressParse p = parse_address(c.text, c.list_may_follow);
    EXPECT_EQ(p.status, c.status);
    if (c.status == kOk) {
      EXPECT_EQ(p.address, c.address) << address_text(p.address);
      EXPECT_EQ(p.list_start, c.list_start);
    }
  }
}

}  // namespace
}  // namespace marlvex::config
