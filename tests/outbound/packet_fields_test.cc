// Fields of a packet we make for a link: the packed attribute word and the
// packet password.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "outbound/packed_attributes.h"
#include "outbound/packet_password.h"

namespace marlvex::outbound {
namespace {

TEST(PackedAttributes, OnlyTheTravellingBitsStay) {
  struct Case {
    std::uint16_t bit;
    bool kept;
  };
  // Private, Crash, Recd, Sent, FileAttached, InTransit, Orphan, KillSent,
  // Local, HoldForPickup, unused, FileRequest, ReturnReceiptRequest,
  // IsReturnReceipt, AuditRequest, FileUpdateReq.
  const Case bits[] = {
      {0x0001, true},  {0x0002, true},  {0x0004, false}, {0x0008, false},
      {0x0010, true},  {0x0020, false}, {0x0040, false}, {0x0080, false},
      {0x0100, false}, {0x0200, false}, {0x0400, true},  {0x0800, false},
      {0x1000, true},  {0x2000, true},  {0x4000, true},  {0x8000, false},
  };
  for (const auto& c : bits) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(packed_attributes(c.bit), c.kept ? c.bit : 0);
  }
  EXPECT_EQ(kPackedAttributeMask, 0x7413);
  // A local crash netmail as the netmail writers make it: Private, Crash,
  // KillSent, Local.
  EXPECT_EQ(packed_attributes(0x0183), 0x0003);
}

std::string field_text(const std::array<std::uint8_t, kPacketPasswordWidth>& f) {
  return std::string(f.begin(), f.end());
}

TEST(PacketPassword, EncodedInUpperCaseNulPadded) {
  struct Case {
    const char* password;
    std::string field;
  };
  const Case cases[] = {
      {"secret", std::string("SECRET\0\0", 8)},
      {"", std::string(8, '\0')},
      {"aB3-x", std::string("AB3-X\0\0\0", 8)},
      {"12345678", "12345678"},
      {"abcdefghij", "ABCDEFGH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(field_text(encode_packet_password(c.password)), c.field);
  }
}

TEST(PacketPassword, ComparedWithoutRegardToCase) {
  auto field = [](std::string s) {
    std::array<std::uint8_t, kPacketPasswordWidth> f{};
    for (std::size_t i = 0; i < s.size() && i < f.size(); ++i)
      f[i] = static_cast<std::uint8_t>(s[i]);
    return f;
  };
  struct Case {
    std::string field;
    const char* configured;
    bool match;
  };
  const Case cases[] = {
      {"SECRET", "secret", true},
      {"SeCrEt", "SECRET", true},
      {"secret", "secret", true},
      {"WRONG", "secret", false},
      {"SECRE", "secret", false},
      {"SECRETS", "secret", false},
      {"", "secret", false},
      {"SECRET", "", false},
      {"", "", true},
      {"SECRETXY", "secretxy", true},
      {std::string("SECRET\0X", 8), "secret", true},
      // A configured password longer than the field is compared as far as
      // the field carries it: what our own packets hold.
      {"ABCDEFGH", "abcdefghij", true},
      // Only ASCII letters fold.
      {"\x84", "\x8e", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " / " + c.configured);
    auto f = field(c.field);
    EXPECT_EQ(packet_password_matches(f, c.configured), c.match);
  }
  for (const char* p : {"secret", "Pw1", "abcdefghij", ""}) {
    SCOPED_TRACE(p);
    auto f = encode_packet_password(p);
    EXPECT_TRUE(packet_password_matches(f, p));
  }
}

}  // namespace
}  // namespace marlvex::outbound
