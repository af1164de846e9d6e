// The attribute word of a netmail as it goes into a packet. Only the bits
// that mean something to the systems on the way travel: Private, Crash,
// FileAttached, the unused bit 10, ReturnReceiptRequest, IsReturnReceipt and
// AuditRequest. The bits that describe our own copy (Recd, Sent, InTransit,
// Orphan, KillSent, Local, HoldForPickup) and the requests handled here
// (FileRequest, FileUpdateReq) are cleared.
#pragma once

#include <cstdint>

#include "outbound/stored_message.h"

namespace marlvex::outbound {

// Private (0x0001), Crash (0x0002) and FileAttached (0x0010) are the *.MSG
// format's own bits (stored_message.h).
constexpr std::uint16_t kAttrUnused10 = 0x0400;
constexpr std::uint16_t kAttrReturnReceiptRequest = 0x1000;
constexpr std::uint16_t kAttrIsReturnReceipt = 0x2000;
constexpr std::uint16_t kAttrAuditRequest = 0x4000;

// The bits kept when a netmail is packed: 0x7413.
constexpr std::uint16_t kPackedAttributeMask = kAttrPrivate | kAttrCrash | kAttrFileAttached |
                                               kAttrUnused10 | kAttrReturnReceiptRequest |
                                               kAttrIsReturnReceipt | kAttrAuditRequest;

constexpr std::uint16_t packed_attributes(std::uint16_t stored) {
  return stored & kPackedAttributeMask;
}

}  // namespace marlvex::outbound
