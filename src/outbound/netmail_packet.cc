/*
 * Extends the netmail packet of one address by building the whole new packet in memory and
 * swapping it in. Staging checks the arguments, loads the old packet or starts from the given
 * header, cuts the old terminator, appends the messages and a new terminator, and syncs the result
 * under a temporary name; appending is staging followed by the rename. The checks of the old
 * packet and of the new messages share one skipping helper, so both accept the same messages.
 */
#include "outbound/netmail_packet.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/file.h"
#include "host/path.h"

namespace marlvex::outbound {

namespace {

constexpr std::size_t kPackedFixedPart = 14;
// The date, to name, from name and subject, each with its NUL.
constexpr std::size_t kFieldLimits[] = {20, 36, 36, 72};

// The offset just past the packed message at off, or nullopt when none
// stands there whole.
std::optional<std::size_t> skip_message(util::Bytes b, std::size_t off) {
  // Callers keep off at or below b.size(), so the unsigned subtraction cannot wrap.
  if (b.size() - off < kPackedFixedPart || util::get_le16(b, off) != kPackedMessageType)
    return std::nullopt;
  off += kPackedFixedPart;
  // The limit counts the NUL: with off at 14 and a limit of 20, the NUL may stand at 14 to 33. On
  // success off moves just past it.
  auto skip_field = [&](std::size_t limit) -> bool {
    auto end = b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), off + limit));
    auto nul = std::find(b.begin() + static_cast<std::ptrdiff_t>(off), end, 0);
    if (nul == end) return false;
    off = static_cast<std::size_t>(nul - b.begin()) + 1;
    return true;
  };
  for (std::size_t limit : kFieldLimits)
    if (!skip_field(limit)) return std::nullopt;
  // The text is bounded only by the buffer. When the subject's NUL was the last byte, the range is
  // empty and the message counts as incomplete.
  if (!skip_field(b.size() - off)) return std::nullopt;  // the text
  return off;
}

AppendResult fail(std::string path, AppendStatus status, int error = 0) {
  return {status, error, std::move(path), {}};
}

}  // namespace

std::optional<std::size_t> packet_terminator(util::Bytes packet) {
  if (packet.size() < kPacketHeaderSize + 2 ||
      util::get_le16(packet, kPacketTypeOffset) != kPacketType)
    return std::nullopt;
  std::size_t off = kPacketHeaderSize;
  while (packet.size() - off >= 2) {
    // A zero word where a message type would stand is the terminator; with bytes after it the
    // packet is refused.
    if (util::get_le16(packet, off) == 0)
      return off + 2 == packet.size() ? std::optional<std::size_t>(off) : std::nullopt;
    auto next = skip_message(packet, off);
    if (!next) return std::nullopt;
    off = *next;
  }
  return std::nullopt;
}

bool packed_messages_sound(util::Bytes messages) {
  std::size_t off = 0;
  while (off < messages.size()) {
    auto next = skip_message(messages, off);
    if (!next) return false;
    off = *next;
  }
  return true;
}

std::string netmail_packet_path(const BusyFlag& flag, Flavour flavour) {
  std::string path = flag.where().file(FileKind::kNetmail, flavour);
  // A packet already there under another letter case is the one to extend.
  if (auto existing = host::resolve_path(path)) path = *existing;
  return path;
}

std::string netmail_staging_path(const std::string& packet_path) { return packet_path + ".tmp"; }

AppendResult stage_netmail(const BusyFlag& flag, Flavour flavour, util::Bytes header,
                           util::Bytes messages) {
  std::string path = flag.where().file(FileKind::kNetmail, flavour);
  if (!flag.held()) return fail(path, AppendStatus::kNotHeld);
  if (header.size() != kPacketHeaderSize ||
      util::get_le16(header, kPacketTypeOffset) != kPacketType)
    return fail(path, AppendStatus::kBadHeader);
  if (messages.empty()) return fail(path, AppendStatus::kNoMessages);
  if (!packed_messages_sound(messages)) return fail(path, AppendStatus::kBadMessages);

  path = netmail_packet_path(flag, flavour);

  std::vector<std::uint8_t> packet;
  // Cleared so that a size mismatch without a system error is reported as EIO and not as some
  // earlier errno.
  errno = 0;
  host::File old = host::File::open(path, "rb");
  if (old) {
    std::int64_t size = old.size();
    packet = old.read_rest();
    if (size < 0 || packet.size() != static_cast<std::uint64_t>(size))
      return fail(path, AppendStatus::kIoError, errno != 0 ? errno : EIO);
    old.close();
    auto end = packet_terminator(packet);
    if (!end) return fail(path, AppendStatus::kDamaged);
    packet.resize(*end);
  } else if (errno == ENOENT) {
    packet.assign(header.begin(), header.end());
  } else {
    // Only a missing file starts a new packet; any other open failure stops here, since the rename
    // would otherwise replace a packet that could not be read.
    return fail(path, AppendStatus::kIoError, errno);
  }
  packet.insert(packet.end(), messages.begin(), messages.end());
  packet.push_back(0);
  packet.push_back(0);

  std::string tmp = netmail_staging_path(path);
  host::File out = host::File::open(tmp, "wb");
  if (!out) return fail(path, AppendStatus::kIoError, errno);
  bool ok = out.write(std::span<const std::uint8_t>(packet)) && out.sync();
  // close() stands first so that it runs even after a failed write.
  ok = out.close() && ok;
  if (!ok) {
    int e = out.error() != 0 ? out.error() : EIO;
    host::remove_file(tmp);
    return fail(path, AppendStatus::kIoError, e);
  }
  return {AppendStatus::kWritten, 0, path, tmp};
}

AppendResult append_netmail(const BusyFlag& flag, Flavour flavour, util::Bytes header,
                            util::Bytes messages) {
  AppendResult r = stage_netmail(flag, flavour, header, messages);
  if (r.status != AppendStatus::kWritten) return r;
  if (!host::rename_file(r.temporary, r.path)) {
    // Saved before remove_file can change errno.
    int e = errno;
    host::remove_file(r.temporary);
    return fail(r.path, AppendStatus::kIoError, e);
  }
  r.temporary.clear();
  return r;
}

}  // namespace marlvex::outbound
