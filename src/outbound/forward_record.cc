#include "outbound/forward_record.h"

#include <algorithm>

#include "host/file.h"

namespace marlvex::outbound {
namespace {

constexpr std::array<std::uint8_t, 4> kTag = {'M', 'V', 'F', 'W'};
constexpr std::size_t kTagOffset = 0;
constexpr std::size_t kZoneOffset = 4;
constexpr std::size_t kNetOffset = 6;
constexpr std::size_t kNodeOffset = 8;
constexpr std::size_t kPointOffset = 10;
constexpr std::size_t kLengthOffset = 12;
constexpr std::size_t kBundleOffset = 16;

}  // namespace

std::array<std::uint8_t, kForwardRecordSize> encode_forward_record(const ForwardRecord& r) {
  std::array<std::uint8_t, kForwardRecordSize> b{};
  std::copy(kTag.begin(), kTag.end(), b.begin() + kTagOffset);
  util::put_le16(b, kZoneOffset, r.node.zone);
  util::put_le16(b, kNetOffset, r.node.net);
  util::put_le16(b, kNodeOffset, r.node.node);
  util::put_le16(b, kPointOffset, r.node.point);
  util::put_le32(b, kLengthOffset, r.length);
  // The last byte of the field stays a NUL, so that the name always ends in it.
  util::put_text(b, kBundleOffset, kForwardBundleWidth - 1,
                 std::string_view(r.bundle).substr(0, kForwardBundleWidth - 1), 0);
  return b;
}

std::optional<ForwardRecord> decode_forward_record(util::Bytes b) {
  if (b.size() != kForwardRecordSize) return std::nullopt;
  if (!std::equal(kTag.begin(), kTag.end(), b.begin() + kTagOffset)) return std::nullopt;
  if (b[kBundleOffset + kForwardBundleWidth - 1] != 0) return std::nullopt;
  ForwardRecord r;
  r.node.zone = util::get_le16(b, kZoneOffset);
  r.node.net = util::get_le16(b, kNetOffset);
  r.node.node = util::get_le16(b, kNodeOffset);
  r.node.point = util::get_le16(b, kPointOffset);
  r.length = util::get_le32(b, kLengthOffset);
  r.bundle = util::get_text(b, kBundleOffset, kForwardBundleWidth);
  // The bundle is a file of the outbound folder: a record that names a path
  // (garbled, or planted) would hand some other file to the mailer.
  if (r.bundle.find_first_of("/\\:") != std::string::npos || r.bundle.find("..") != std::string::npos)
    return std::nullopt;
  return r;
}

std::string forward_record_name(std::string_view packet_name) {
  std::size_t dot = packet_name.rfind('.');
  return std::string(packet_name.substr(0, dot)) + kForwardRecordExtension;
}

bool write_forward_record(const std::string& path, const ForwardRecord& r) {
  return host::write_file_atomic(path, encode_forward_record(r));
}

}  // namespace marlvex::outbound
