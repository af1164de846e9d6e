#include "outbound/busy_flag.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <span>

#include "host/dir.h"
#include "host/file.h"
#include "host/flag_file.h"
#include "util/format.h"

namespace marlvex::outbound {

namespace {

constexpr std::string_view kMarker = " marlvex\n";

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = host::read_file(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// A flag under another letter case of the same name: a program on a
// case-blind file system (a DOS mailer in an emulator) made it, and to that
// program it is the same flag.
bool case_variant_present(const NodeOutbound& where) {
  std::string name = where.stem + ".bsy";
  for (const auto& e : host::find_files(where.folder, name))
    if (e.name != name) return true;
  return false;
}

// The stale-flag rule. A flag is cleared only when all of these hold:
// - its whole content is exactly what take() writes ("<pid> marlvex\n"):
//   binkd writes a bare PID and other programs write their own content or
//   none, so their flags are never touched here, however old;
// - the PID is not ours (another BusyFlag of this process may hold it);
// - no process with that PID is alive: the run that made the flag was killed
//   before it could release it.
// Nobody can slip a new flag in between the read and the removal: binkd and
// every other mailer create theirs only where none exists, and only one run
// of this program works on the outbound at a time (the run lock). A flag of
// ours whose PID has since been given to an unrelated process is taken for
// busy until that process ends; it costs a delay, never mail.
bool clear_stale(const std::string& path) {
  auto content = read_text(path);
  if (!content) return false;
  long pid = own_flag_pid(*content);
  if (pid == 0 || pid == host::process_id() || host::process_alive(pid)) return false;
  return host::remove_file(path);
}

}  // namespace

std::string busy_flag_content(long pid) { return util::format("%ld", pid) + std::string(kMarker); }

long own_flag_pid(std::string_view content) {
  if (content.size() <= kMarker.size() || !content.ends_with(kMarker)) return 0;
  std::string_view digits = content.substr(0, content.size() - kMarker.size());
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid < 1 || pid > INT_MAX)
    return 0;
  // from_chars takes no sign, but a leading zero would still pass: not ours.
  if (digits.front() == '0') return 0;
  return pid;
}

BusyFlag BusyFlag::take(const NodeOutbound& where) {
  BusyFlag flag;
  flag.where_ = where;
  flag.path_ = where.file(FileKind::kBusy);
  if (!make_node_folders(where)) {
    flag.state_ = BusyState::kFailed;
    flag.error_ = errno;
    return flag;
  }
  flag.content_ = busy_flag_content(host::process_id());
  for (int attempt = 0; attempt < 2; ++attempt) {
    int e = host::create_exclusive(flag.path_, bytes_of(flag.content_));
    if (e == 0) {
      if (case_variant_present(where)) {
        host::remove_file(flag.path_);
        flag.state_ = BusyState::kBusy;
        return flag;
      }
      flag.state_ = BusyState::kHeld;
      return flag;
    }
    if (e != EEXIST) {
      flag.state_ = BusyState::kFailed;
      flag.error_ = e;
      return flag;
    }
    if (attempt > 0 || !clear_stale(flag.path_)) break;
    flag.cleared_stale_ = true;
  }
  flag.state_ = BusyState::kBusy;
  return flag;
}

BusyFlag::BusyFlag(BusyFlag&& o) noexcept
    : where_(std::move(o.where_)),
      path_(std::move(o.path_)),
      content_(std::move(o.content_)),
      state_(o.state_),
      error_(o.error_),
      cleared_stale_(o.cleared_stale_) {
  o.state_ = BusyState::kNone;
}

BusyFlag& BusyFlag::operator=(BusyFlag&& o) noexcept {
  if (this != &o) {
    release();
    where_ = std::move(o.where_);
    path_ = std::move(o.path_);
    content_ = std::move(o.content_);
    state_ = o.state_;
    error_ = o.error_;
    cleared_stale_ = o.cleared_stale_;
    o.state_ = BusyState::kNone;
  }
  return *this;
}

void BusyFlag::release() {
  if (state_ != BusyState::kHeld) return;
  state_ = BusyState::kNone;
  // Only our own flag goes: if someone removed ours and made theirs in the
  // meantime, theirs stays.
  auto content = read_text(path_);
  if (content && *content == content_) host::remove_file(path_);
}

}  // namespace marlvex::outbound
