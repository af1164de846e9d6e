#include "journal/intent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "frame/output.h"
#include "host/entries.h"
#include "host/file.h"
#include "msgbase/msg_base.h"
#include "util/bytes.h"
#include "util/format.h"

namespace marlvex::journal {

namespace {

constexpr char kTag[] = "MVJN";
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kFixedSize = 4 + 1 + 1 + 2 + 2;

// A committed record is on disk and its steps are not all carried out.
bool pending = false;

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// --- writing ---------------------------------------------------------------

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, const std::string& s) {
  put16(out, static_cast<std::uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void put_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> d) {
  put32(out, static_cast<std::uint32_t>(d.size()));
  out.insert(out.end(), d.begin(), d.end());
}

void put_step(std::vector<std::uint8_t>& out, const Step& s) {
  out.push_back(static_cast<std::uint8_t>(s.kind));
  put_text(out, s.path);
  put_text(out, s.target);
  put_data(out, s.data);
  out.insert(out.end(), s.before.begin(), s.before.end());
  out.insert(out.end(), s.after.begin(), s.after.end());
  out.push_back(s.lock ? 1 : 0);
  put64(out, static_cast<std::uint64_t>(s.length));
  out.push_back(s.identity ? 1 : 0);
  put64(out, s.identity ? s.identity->device : 0);
  put64(out, s.identity ? s.identity->inode : 0);
  put64(out, static_cast<std::uint64_t>(s.size));
}

// --- reading ---------------------------------------------------------------

struct Reader {
  std::span<const std::uint8_t> b;
  std::size_t at = 0;
  bool ok = true;

  bool need(std::size_t n) {
    if (!ok || b.size() - at < n) ok = false;
    return ok;
  }
  std::uint8_t u8() { return need(1) ? b[at++] : 0; }
  std::uint64_t number(int bytes) {
    if (!need(static_cast<std::size_t>(bytes))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    at += static_cast<std::size_t>(bytes);
    return v;
  }
  std::string text() {
    const std::size_t n = number(2);
    if (!need(n)) return {};
    std::string s(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return s;
  }
  std::vector<std::uint8_t> data() {
    const std::size_t n = number(4);
    if (!need(n)) return {};
    std::vector<std::uint8_t> d(b.begin() + static_cast<std::ptrdiff_t>(at),
                                b.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return d;
  }
  void bytes(std::array<std::uint8_t, kBaseNumbersBytes>& a) {
    if (!need(a.size())) return;
    std::memcpy(a.data(), b.data() + at, a.size());
    at += a.size();
  }
};

std::optional<Step> read_step(Reader& r) {
  Step s;
  const std::uint8_t kind = r.u8();
  if (kind < static_cast<std::uint8_t>(StepKind::kRename) ||
      kind > static_cast<std::uint8_t>(StepKind::kCut))
    return std::nullopt;
  s.kind = static_cast<StepKind>(kind);
  s.path = r.text();
  s.target = r.text();
  s.data = r.data();
  r.bytes(s.before);
  r.bytes(s.after);
  s.lock = r.u8() != 0;
  s.length = static_cast<std::int64_t>(r.number(8));
  const bool has_identity = r.u8() != 0;
  host::FileId id{};
  id.device = r.number(8);
  id.inode = r.number(8);
  if (has_identity) s.identity = id;
  s.size = static_cast<std::int64_t>(r.number(8));
  if (!r.ok || s.path.empty()) return std::nullopt;
  return s;
}

// --- carrying out ----------------------------------------------------------

bool is_that_file(const std::string& path, const Step& s) {
  if (!s.identity && s.size < 0) return true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (s.identity && (st.st_dev != s.identity->device || st.st_ino != s.identity->inode))
    return false;
  return s.size < 0 || st.st_size == s.size;
}

bool missing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void fail(frame::Run& run, const char* what, const std::string& path, int& failures) {
  const int e = errno;
  frame::report_error(run.out, util::format("ERROR: Cannot %s %s (%s)", what, path.c_str(),
                                            std::strerror(e)));
  ++failures;
}

// The base lock of the MSGS file, tried a few times: the BBS holds it only
// while it writes a message.
bool lock_base(const host::File& msgs) {
  for (int attempt = 1; attempt <= msgbase::kLockAttempts; ++attempt) {
    if (msgbase::try_lock_base(msgs)) return true;
    ::sleep(1);
  }
  return false;
}

void set_base_numbers(frame::Run& run, const Step& s, int& failures) {
  host::File msgs = host::File::open(s.path, "r+b");
  if (!msgs) {
    fail(run, "open", s.path, failures);
    return;
  }
  if (s.lock && !lock_base(msgs)) {
    fail(run, "lock", s.path, failures);
    return;
  }
  std::array<std::uint8_t, kBaseNumbersBytes> now{};
  if (!msgs.seek(0) || !msgs.read_exact(now)) {
    fail(run, "read from", s.path, failures);
  } else if (now == s.before && now != s.after) {
    if (!msgs.seek(0) || !msgs.write(std::span<const std::uint8_t>(s.after)) || !msgs.sync())
      fail(run, "write to", s.path, failures);
  } else if (now != s.after) {
    frame::report_error(run.out, util::format("ERROR: Base %s has changed since the run that "
                                              "stored into it, its last messages are left "
                                              "uncounted",
                                              s.path.c_str()));
  }
  if (s.lock) msgbase::unlock_base(msgs);
  if (!msgs.close()) fail(run, "write to", s.path, failures);
}

// The data written under "<path>.tmp", put on disk and renamed over path;
// the file keeps the permissions of the one it replaces.
bool write_whole(const std::string& path, const std::vector<std::uint8_t>& data) {
  const std::string tmp = path + ".tmp";
  struct stat st;
  const bool keep = ::stat(path.c_str(), &st) == 0;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, keep ? 0600 : 0666);
  if (fd < 0) return false;
  bool ok = !keep || ::fchmod(fd, st.st_mode & 07777) == 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int e = errno;
  if (::close(fd) != 0 && ok) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  const int saved = ok ? errno : e;
  ::unlink(tmp.c_str());
  errno = saved;
  return false;
}

void carry_out_step(frame::Run& run, const Step& s, int& failures) {
  switch (s.kind) {
    case StepKind::kRename:
      if (missing(s.path)) return;  // renamed already
      if (::rename(s.path.c_str(), s.target.c_str()) != 0) fail(run, "rename", s.path, failures);
      return;
    case StepKind::kRemove:
      if (missing(s.path) || !is_that_file(s.path, s)) return;
      if (::unlink(s.path.c_str()) != 0 && errno != ENOENT) fail(run, "delete", s.path, failures);
      return;
    case StepKind::kBaseNumbers:
      set_base_numbers(run, s, failures);
      return;
    case StepKind::kWriteFile:
      if (!write_whole(s.path, s.data)) fail(run, "write to", s.path, failures);
      return;
    case StepKind::kCut: {
      if (missing(s.path)) return;
      Step same = s;
      same.size = -1;
      if (!is_that_file(s.path, same)) return;
      if (s.length == 0) {
        if (::unlink(s.path.c_str()) != 0 && errno != ENOENT) fail(run, "delete", s.path, failures);
        return;
      }
      struct stat st;
      if (::stat(s.path.c_str(), &st) == 0 && st.st_size > s.length &&
          ::truncate(s.path.c_str(), s.length) != 0)
        fail(run, "write to", s.path, failures);
      return;
    }
  }
}

// The temporary files of whole files a killed run was writing in the
// installation (MARLVEX.CNF.1234.tmp and the like): no run but this one can
// be writing them, as this one holds the run lock.
void remove_staged_leftovers() {
  auto names = host::folder_names(".");
  if (!names) return;
  static const std::regex staged("MARLVEX\\.[A-Za-z]{3}\\.[0-9]+\\.tmp", std::regex::icase);
  const std::string own = util::format(".%ld.tmp", static_cast<long>(::getpid()));
  for (const std::string& n : *names)
    if (std::regex_match(n, staged) && !n.ends_with(own)) ::unlink(n.c_str());
}

// Carries out the steps of a record; a step that fails for want of room or
// rights ends the run with the record kept, so that the next run tries again.
void finish(frame::Run& run, const std::vector<Step>& steps) {
  if (carry_out(run, steps) == 0) return;
  frame::fatal_error(run.out,
                     "ERROR: The work recorded in MARLVEX.JNL is not finished, the next run "
                     "tries again",
                     frame::SystemError::kNone);
}

}  // namespace

Step rename_step(std::string from, std::string to) {
  Step s;
  s.kind = StepKind::kRename;
  s.path = std::move(from);
  s.target = std::move(to);
  return s;
}

Step remove_step(std::string path, std::optional<host::FileId> identity, std::int64_t size) {
  Step s;
  s.kind = StepKind::kRemove;
  s.path = std::move(path);
  s.identity = identity;
  s.size = size;
  return s;
}

Step base_numbers_step(std::string msgs_path,
                       const std::array<std::uint8_t, kBaseNumbersBytes>& before,
                       const std::array<std::uint8_t, kBaseNumbersBytes>& after, bool lock) {
  Step s;
  s.kind = StepKind::kBaseNumbers;
  s.path = std::move(msgs_path);
  s.before = before;
  s.after = after;
  s.lock = lock;
  return s;
}

Step write_file_step(std::string path, std::vector<std::uint8_t> data) {
  Step s;
  s.kind = StepKind::kWriteFile;
  s.path = std::move(path);
  s.data = std::move(data);
  return s;
}

Step cut_step(std::string path, std::int64_t length, std::optional<host::FileId> identity) {
  Step s;
  s.kind = StepKind::kCut;
  s.path = std::move(path);
  s.length = length;
  s.identity = identity;
  return s;
}

std::vector<std::uint8_t> encode_intent(const Intent& intent) {
  std::vector<std::uint8_t> out(kTag, kTag + 4);
  out.push_back(kVersion);
  out.push_back(intent.committed ? 1 : 0);
  put16(out, static_cast<std::uint16_t>(intent.undo.size()));
  put16(out, static_cast<std::uint16_t>(intent.redo.size()));
  for (const Step& s : intent.undo) put_step(out, s);
  for (const Step& s : intent.redo) put_step(out, s);
  put32(out, crc32(out));
  return out;
}

std::optional<Intent> decode_intent(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFixedSize + 4 || std::memcmp(bytes.data(), kTag, 4) != 0 ||
      bytes[4] != kVersion)
    return std::nullopt;
  const std::size_t body = bytes.size() - 4;
  if (util::get_le32(bytes, body) != crc32(bytes.first(body))) return std::nullopt;
  Reader r{bytes.first(body), 5};
  Intent intent;
  intent.committed = r.u8() != 0;
  const std::size_t undo = r.number(2);
  const std::size_t redo = r.number(2);
  for (std::size_t i = 0; i < undo + redo; ++i) {
    std::optional<Step> s = read_step(r);
    if (!s) return std::nullopt;
    (i < undo ? intent.undo : intent.redo).push_back(std::move(*s));
  }
  if (!r.ok || r.at != body) return std::nullopt;
  return intent;
}

void write_intent(frame::Run& run, const Intent& intent) {
  const std::vector<std::uint8_t> bytes = encode_intent(intent);
  // Written over the old record in place and cut to its length: a record
  // half overwritten fails its CRC, which is what a record cut off before
  // its commit is.
  const int fd = ::open(kIntentFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fdatasync(fd) == 0;
  const int e = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) ok = false;
  if (!ok) frame::fatal_write_error(run.out, kIntentFile, ok ? errno : e);
}

void clear_intent() {
  ::unlink(kIntentFile);
  pending = false;
}

void retire_intent() {
  static constexpr std::uint8_t kWiped[sizeof kTag - 1] = {};
  const int fd = ::open(kIntentFile, O_WRONLY | O_CLOEXEC);
  const bool wiped =
      fd >= 0 && ::pwrite(fd, kWiped, sizeof kWiped, 0) == static_cast<ssize_t>(sizeof kWiped);
  if (fd >= 0) ::close(fd);
  if (!wiped) ::unlink(kIntentFile);
  pending = false;
}

void remove_retired_intent() {
  if (!missing(kIntentFile) && !read_intent()) ::unlink(kIntentFile);
}

std::optional<Intent> read_intent() {
  std::optional<std::vector<std::uint8_t>> bytes = host::read_file(kIntentFile);
  if (!bytes) return std::nullopt;
  return decode_intent(*bytes);
}

int carry_out(frame::Run& run, const std::vector<Step>& steps) {
  int failures = 0;
  for (const Step& s : steps) carry_out_step(run, s, failures);
  return failures;
}

bool committed_work_pending() { return pending; }

void recover(frame::Run& run) {
  if (!missing(kIntentFile)) {
    std::optional<Intent> intent = read_intent();
    if (intent) {
      pending = intent->committed;
      frame::log_new_line(run.out);
      frame::log_write(run.out, intent->committed
                                    ? "Recovered: the work of a killed run finished"
                                    : "Recovered: the unfinished work of a killed run dropped");
      finish(run, intent->committed ? intent->redo : intent->undo);
    }
    clear_intent();
  }
  // After the record's steps, which may rename some of them into place.
  remove_staged_leftovers();
}

void write_committed(frame::Run& run, const Intent& intent) {
  Intent committed = intent;
  committed.committed = true;
  write_intent(run, committed);
  pending = true;
}

void finish_steps(frame::Run& run, const std::vector<Step>& steps) { finish(run, steps); }

void commit(frame::Run& run, const Intent& intent) {
  write_committed(run, intent);
  finish(run, intent.redo);
  clear_intent();
}

}  // namespace marlvex::journal
