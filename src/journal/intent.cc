#include "journal/intent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/last_read_layout.h"
#include "frame/output.h"
#include "host/entries.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/base_format.h"
#include "msgbase/base_writer.h"
#include "msgbase/msg_base.h"
#include "util/bytes.h"
#include "util/format.h"
#include "util/name_pattern.h"

namespace marlvex::journal {

namespace {

namespace lr = frame::last_read;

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
  frame::report_error(
      run.out, util::format("ERROR: Cannot %s %s (%s)", what, path.c_str(), std::strerror(e)));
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
      // Renamed already; or renamed, and the name taken since by a file
      // that a later unit staged, which its own record may rename.
      if (missing(s.path) || !is_that_file(s.path, s)) return;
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
  const std::string own = util::format(".%ld.tmp", static_cast<long>(::getpid()));
  for (const std::string& n : *names)
    if (util::name_matches(n, "MARLVEX.@@@.#.tmp", util::LetterCase::kEither) && !n.ends_with(own))
      ::unlink(n.c_str());
}

// --- a base that grew since the record --------------------------------------

// The messages a killed run appended, as the step says where they lie:
// whole, one after the other from the first block at or after length to
// size, numbered on from `before`'s high, as many as `after` counts more.
// nullopt when they are not (cut, overwritten). last_block: the header
// block of the last.
std::optional<std::vector<std::vector<std::uint8_t>>> killed_messages(host::File& msgs,
                                                                      const Step& s,
                                                                      std::int32_t first,
                                                                      std::int32_t count,
                                                                      std::int32_t& last_block) {
  constexpr auto kBlock = static_cast<std::int64_t>(msgbase::kBlockSize);
  if (count <= 0 || s.length <= 0 || s.size <= s.length || msgs.size() < s.size)
    return std::nullopt;
  std::vector<std::vector<std::uint8_t>> out;
  std::int64_t at = std::max<std::int64_t>((s.length + kBlock - 1) / kBlock * kBlock, kBlock);
  for (std::int32_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, msgbase::kMsgHeaderSize> header{};
    if (at + kBlock > s.size || !msgs.seek(at) || !msgs.read_exact(header)) return std::nullopt;
    const msgbase::MsgHeader h = msgbase::decode_msg_header(header);
    const std::int64_t bytes = static_cast<std::int64_t>(h.block_count) * kBlock;
    if (h.number != first + i || h.block_count < 2 || at + bytes > s.size) return std::nullopt;
    std::vector<std::uint8_t> message(static_cast<std::size_t>(bytes));
    if (!msgs.seek(at) || !msgs.read_exact(message)) return std::nullopt;
    last_block = static_cast<std::int32_t>(at / kBlock + 1);
    out.push_back(std::move(message));
    at += bytes;
  }
  if (at != s.size) return std::nullopt;
  return out;
}

std::vector<std::string> lines_of(const std::vector<std::uint8_t>& data) {
  std::vector<std::string> names;
  std::string line;
  for (std::uint8_t c : data) {
    if (c == '\n') {
      if (!line.empty()) names.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) names.push_back(line);
  return names;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string_view base_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The state file that the record puts into place: the export pointers of
// the areas go back to first where they are past it, so that the BBS's
// messages from first on are exported. The file is written anew, and its
// rename step takes the new file's identity (the caller writes the record
// again before anything counts on it).
bool lower_staged_pointers(Intent& intent, const std::vector<std::string>& areas,
                           std::int32_t first) {
  for (Step& r : intent.redo) {
    if (r.kind != StepKind::kRename || !same_name(base_name_of(r.target), "MARLVEX.CNF")) continue;
    std::optional<std::vector<std::uint8_t>> bytes = host::read_file(r.path);
    if (!bytes) return true;  // in place already, or none
    bool changed = false;
    for (std::size_t off = 0; off + lr::kRecordSize <= bytes->size(); off += lr::kRecordSize) {
      std::span<std::uint8_t> rec(bytes->data() + off, lr::kRecordSize);
      std::size_t len = 0;
      while (len < lr::kNameWidth && rec[lr::kNameOffset + len] != 0) ++len;
      const std::string name(reinterpret_cast<const char*>(rec.data()) + lr::kNameOffset, len);
      if (std::find(areas.begin(), areas.end(), name) == areas.end()) continue;
      if (util::get_le32s(rec, lr::kExportPointerOffset) <= first) continue;
      util::put_le32(rec, lr::kExportPointerOffset, static_cast<std::uint32_t>(first));
      changed = true;
    }
    if (changed && !write_whole(r.path, *bytes)) return false;
    // Also when an earlier recovery, killed before it wrote the record
    // again, lowered them already.
    if (r.identity) r.identity = host::file_id(r.path);
    return true;
  }
  return true;
}

// The duplicate list that the killed run put aside for its numbers (named
// by its high number and that message's block, as the import names it)
// renamed for the numbers of the copies.
void rename_pending_dupes(const std::string& msgs_path, std::int32_t high, std::int32_t block,
                          std::int32_t new_high, std::int32_t new_block) {
  const std::optional<std::string> from =
      host::resolve_path(util::format("%s.DUP.%d.%d", msgs_path.c_str(), high, block));
  if (!from || missing(*from)) return;
  const std::string to =
      from->substr(0, from->size() - util::format(".%d.%d", high, block).size()) +
      util::format(".%d.%d", new_high, new_block);
  ::rename(from->c_str(), to.c_str());
}

bool add_passed_over(const std::vector<std::string>& areas, std::int32_t first, std::int32_t last) {
  std::vector<PassedOver> ranges = read_passed_over();
  bool added = false;
  for (const std::string& a : areas) {
    const bool known = std::any_of(ranges.begin(), ranges.end(), [&](const PassedOver& r) {
      return r.first == first && r.last == last && r.area == a;
    });
    if (known) continue;
    ranges.push_back({first, last, a});
    added = true;
  }
  return !added || write_passed_over(ranges);
}

// See recover. Nothing when the base does not need it; what cannot be done
// is left to the step, which reports the base as changed.
void append_killed_again(frame::Run& run, Intent& intent, Step& s, int& failures) {
  if (s.size <= s.length || s.length <= 0) return;
  msgbase::MsgBase base;
  base.msgs_path = s.path;
  base.msgs = host::File::open(s.path, "r+b");
  if (!base.msgs) return;
  if (s.lock && !lock_base(base.msgs)) return;
  std::array<std::uint8_t, kBaseNumbersBytes> now{};
  std::string failed;
  const bool changed =
      base.msgs.seek(0) && base.msgs.read_exact(now) && now != s.before && now != s.after;
  const msgbase::MsgBaseHeader before = msgbase::decode_msg_base_header(s.before);
  const msgbase::MsgBaseHeader after = msgbase::decode_msg_base_header(s.after);
  const msgbase::MsgBaseHeader grown = msgbase::decode_msg_base_header(now);
  std::int32_t last_block = 0;
  std::optional<std::vector<std::vector<std::uint8_t>>> messages;
  // Under the lock what a killed writer left past the BBS's messages (copies
  // an earlier recovery was appending) is cut.
  if (changed && grown.high > before.high && grown.low == before.low &&
      msgbase::open_base_for_change(
          base, true, s.lock ? msgbase::UncountedTail::kCut : msgbase::UncountedTail::kComplete,
          failed) == msgbase::ChangeOpen::kOpen)
    messages = killed_messages(base.msgs, s, before.high + 1, after.high - before.high, last_block);
  if (messages && msgbase::indexed_block(base, after.high) == last_block) {
    // The numbers were written before the BBS wrote: the base counts the
    // messages already, and the step has nothing left to do.
    s.before = s.after = now;
    messages.reset();
  }
  if (messages) {
    const std::int32_t first_copy = base.high + 1;
    const std::vector<std::string> areas = lines_of(s.data);
    for (const std::vector<std::uint8_t>& m : *messages) msgbase::write_message_copy(base, m);
    Step renumbered = s;
    renumbered.before = base.numbers_on_disk;
    renumbered.after = msgbase::new_base_numbers(base);
    renumbered.length = renumbered.size = 0;
    if (!msgbase::put_messages_on_disk(base, true) ||
        !add_passed_over(areas, first_copy, base.high) ||
        !lower_staged_pointers(intent, areas, before.high + 1)) {
      fail(run, "write to", s.path, failures);
    } else {
      rename_pending_dupes(s.path, after.high, last_block, base.high, base.last_block);
      s = renumbered;
      write_intent(run, intent);
      if (!msgbase::write_base_numbers(base, true)) {
        fail(run, "write to", s.path, failures);
      } else {
        frame::report_notice(
            run.out,
            util::format("Base %s changed since the killed run: its %d messages renumbered from %d",
                         s.path.c_str(), static_cast<int>(messages->size()), first_copy));
      }
    }
  }
  msgbase::close_base_indexes(base);
  if (s.lock) msgbase::unlock_base(base.msgs);
  base.msgs.close();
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
  s.identity = host::file_id(s.path);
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

namespace {

// The record at the start of bytes and where it ends (past its CRC);
// nullopt unless a whole record with a good CRC is there.
std::optional<Intent> decode_record(std::span<const std::uint8_t> bytes, std::size_t& end) {
  if (bytes.size() < kFixedSize + 4 || std::memcmp(bytes.data(), kTag, 4) != 0 ||
      bytes[4] != kVersion)
    return std::nullopt;
  Reader r{bytes, 5};
  Intent intent;
  intent.committed = r.u8() != 0;
  const std::size_t undo = r.number(2);
  const std::size_t redo = r.number(2);
  for (std::size_t i = 0; i < undo + redo; ++i) {
    std::optional<Step> s = read_step(r);
    if (!s) return std::nullopt;
    (i < undo ? intent.undo : intent.redo).push_back(std::move(*s));
  }
  const std::size_t body = r.at;
  if (!r.ok || !r.need(4) || util::get_le32(bytes, body) != crc32(bytes.first(body)))
    return std::nullopt;
  end = body + 4;
  return intent;
}

// The record file's length grows in whole blocks of this size.
constexpr std::size_t kRecordBlock = 4096;

}  // namespace

std::optional<Intent> decode_intent(std::span<const std::uint8_t> bytes) {
  std::size_t end = 0;
  std::optional<Intent> intent = decode_record(bytes, end);
  if (!intent || end != bytes.size()) return std::nullopt;
  return intent;
}

std::optional<Intent> decode_padded_intent(std::span<const std::uint8_t> bytes) {
  std::size_t end = 0;
  std::optional<Intent> intent = decode_record(bytes, end);
  if (!intent || std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(),
                             [](std::uint8_t b) { return b != 0; }))
    return std::nullopt;
  return intent;
}

void write_intent(frame::Run& run, const Intent& intent) {
  std::vector<std::uint8_t> bytes = encode_intent(intent);
  // Written over the old record in place, with zeros to the file's end, so
  // that the file's length stays what it is and its sync writes data only
  // (a length that changes costs a commit of the file system's journal at
  // each record); a record longer than the file grows it by whole blocks.
  // A record half overwritten fails its CRC, which is what a record cut off
  // before its commit is.
  const int fd = ::open(kIntentFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0;
  if (ok) {
    const auto file_length = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    const std::size_t blocks = (bytes.size() + kRecordBlock - 1) / kRecordBlock * kRecordBlock;
    bytes.resize(bytes.size() > file_length ? blocks : file_length, 0);
  }
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fdatasync(fd) == 0;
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
  return decode_padded_intent(*bytes);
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
      int failures = 0;
      if (intent->committed)
        for (Step& s : intent->redo)
          if (s.kind == StepKind::kBaseNumbers) append_killed_again(run, *intent, s, failures);
      if (failures > 0)
        frame::fatal_error(run.out,
                           "ERROR: The work recorded in MARLVEX.JNL is not finished, the next "
                           "run tries again",
                           frame::SystemError::kNone);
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

std::vector<PassedOver> read_passed_over() {
  std::vector<PassedOver> ranges;
  std::optional<std::vector<std::uint8_t>> bytes = host::read_file(kPassedOverFile);
  if (!bytes) return ranges;
  const std::string text(bytes->begin(), bytes->end());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end_of_line = text.find('\n', at);
    if (end_of_line == std::string::npos) end_of_line = text.size();
    const std::string line = text.substr(at, end_of_line - at);
    at = end_of_line + 1;
    PassedOver r;
    char* end = nullptr;
    const long first = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != ' ') continue;
    char* rest = end + 1;
    const long last = std::strtol(rest, &end, 10);
    if (end == rest || *end != ' ' || end[1] == 0 || first < 1 || last < first) continue;
    r.first = static_cast<std::int32_t>(first);
    r.last = static_cast<std::int32_t>(last);
    r.area = end + 1;
    ranges.push_back(std::move(r));
  }
  return ranges;
}

bool write_passed_over(const std::vector<PassedOver>& ranges) {
  if (ranges.empty()) return ::unlink(kPassedOverFile) == 0 || errno == ENOENT;
  std::string text;
  for (const PassedOver& r : ranges)
    text += util::format("%d %d %s\n", r.first, r.last, r.area.c_str());
  return write_whole(kPassedOverFile, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace marlvex::journal
