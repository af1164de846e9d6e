#include "msgbase/append.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "config/fields.h"
#include "frame/output.h"
#include "host/sync_group.h"
#include "msgbase/base_writer.h"
#include "util/format.h"

namespace marlvex::msgbase {

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The character at position i of the date text; a short text reads as spaces.
char date_char(std::string_view date, std::size_t i) { return i < date.size() ? date[i] : ' '; }

std::string date_chars(std::string_view date, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s.push_back(date_char(date, from + i));
  return s;
}

int month_number(std::string_view date) {
  const char name[3] = {date_char(date, 3), date_char(date, 4), date_char(date, 5)};
  for (std::size_t m = 0; m < kMonthNames.size(); ++m)
    if (std::string_view(name, 3) == kMonthNames[m]) return static_cast<int>(m) + 1;
  return 13;
}

// Up to the first NUL, at most width characters.
std::string field_text(std::string_view s, std::size_t width) {
  s = s.substr(0, std::min(s.find('\0'), width));
  return std::string(s);
}

}  // namespace

int find_area(const config::Config& cfg, const std::string& tag) {
  const int count = std::min(cfg.area_count, static_cast<int>(cfg.areas.size()));
  for (int i = 0; i < count; ++i)
    if (cfg.areas[i].name == tag) return i;
  return -1;
}

std::string base_date(std::string_view fido_date) {
  // "MM-DD-YY": the month's number in two digits (13 for a name none knows).
  const int month = month_number(fido_date);
  std::string date;
  date.reserve(8);
  date.push_back(static_cast<char>('0' + month / 10));
  date.push_back(static_cast<char>('0' + month % 10));
  date.push_back('-');
  date.push_back(date_char(fido_date, 0));
  date.push_back(date_char(fido_date, 1));
  date.push_back('-');
  date.push_back(date_char(fido_date, 7));
  date.push_back(date_char(fido_date, 8));
  return date;
}

std::string base_time(std::string_view fido_date) {
  return date_chars(fido_date, date_char(fido_date, 10) == ' ' ? 11 : 10, 5);
}

std::string base_name(std::string_view name) {
  return config::upper(field_text(name, kMsgTo.width));
}

MsgHeader imported_msg_header(const InboundMessage& msg) {
  MsgHeader h;
  h.status = (msg.attribute & kAttributePrivate) != 0 ? kStatusPrivate : kStatusPublic;
  h.date = base_date(msg.date);
  h.time = base_time(msg.date);
  h.to = base_name(msg.to);
  h.from = base_name(msg.from);
  h.subject = field_text(msg.subject, kMsgSubject.width);
  h.reply_status = ' ';
  h.active_flag = kActive;
  h.echo_flag = kEcho;
  return h;
}

namespace {

// Whether the base keeps a duplicate list that it loaded.
bool has_dupe_list(const frame::Run& run, const MsgBase& base) {
  return base.dupe_area >= 0 && base.dupe_area < static_cast<int>(run.cfg.areas.size()) &&
         run.cfg.areas[base.dupe_area].base_mode == config::BaseMode::kDupeCheck &&
         base.dupes != nullptr;
}

bool serves(const MsgBase& base, int area) {
  return std::find(base.areas.begin(), base.areas.end(), area) != base.areas.end();
}

// The export pointer of every area on the base goes past its messages.
void move_export_pointers(frame::Run& run, const MsgBase& base) {
  const auto move = [&](int a) {
    if (a >= 0 && a < static_cast<int>(run.cfg.areas.size()))
      run.cfg.areas[a].export_pointer = config::pointer_after(base.high);
  };
  move(base.area);
  for (int a : base.areas) move(a);
}

// A write to a file of the base failed: fatal, "Cannot write to " and that
// file's path. The numbers of the base are not written.
[[noreturn]] void base_not_written(frame::Run& run, const MsgBase& base) {
  const int error = errno;
  const std::optional<BaseWriteError> e = base_write_error(base);
  frame::fatal_write_error(run.out, e ? e->path : base.msgs_path, e ? e->error : error);
}

// The first half of writing a base back: the messages on disk and the
// duplicate list that goes with them put aside (see DupeHooks). Nothing
// counts them yet.
void stage_area_base(frame::Run& run, MsgBase& base, bool durable) {
  if (!put_messages_on_disk(base, durable)) base_not_written(run, base);
  if (has_dupe_list(run, base)) base.dupes->prepare(base.dupe_area, base, nullptr);
}

// The second half: the header numbers, then the duplicate list in their
// place; the export pointers go past the new messages. The base stays open.
void commit_area_base(frame::Run& run, MsgBase& base, bool durable) {
  // Numbers that count every message the base holds of ours stay as they
  // are on disk: nothing to write, nothing to put on disk again.
  if (has_uncounted_messages(base) && !write_base_numbers(base, durable))
    base_not_written(run, base);
  move_export_pointers(run, base);
  if (has_dupe_list(run, base)) base.dupes->save(base.dupe_area);
}

// The header numbers and the duplicate list written back in the order that
// keeps them together, the files put on disk first when durable is set.
void write_area_base(frame::Run& run, MsgBase& base, bool durable) {
  stage_area_base(run, base, durable);
  commit_area_base(run, base, durable);
}

// close_area_base without its line end.
void finish_area_base(frame::Run& run, MsgBase& base, bool durable) {
  write_area_base(run, base, durable);
  const bool dupe_list = has_dupe_list(run, base);
  const int list_area = base.dupe_area;
  if (!close_msg_base(run, base)) base_not_written(run, base);
  base.area_tag.clear();
  base.area = -1;
  base.areas.clear();
  base.dupe_area = -1;
  base.file_id.reset();
  if (dupe_list) base.dupes->release(list_area);
}

std::size_t& cap_override() {
  static std::size_t cap = 0;
  return cap;
}

// Makes room among the waiting bases: the messages of the oldest on disk,
// its indexes closed; the MSGS file stays open, and locked, and nothing of
// its numbers is written.
void park_base(frame::Run& run, WaitingBases& waiting) {
  MsgBase& b = waiting.bases.front();
  if (!put_messages_on_disk(b, true)) base_not_written(run, b);
  const bool index_closed = b.index.close();
  const bool idx_closed = b.idx.close();
  if (!index_closed || !idx_closed) base_not_written(run, b);
  waiting.parked.push_back(std::move(b));
  waiting.bases.erase(waiting.bases.begin());
}

// A parked base goes on: its indexes opened again and positioned at the
// entry after its last message; its numbers are those in memory, which
// count what it holds of this packet.
void unpark_base(frame::Run& run, MsgBase& base) {
  std::string failed;
  if (!open_base_indexes(base, "r+b", true, failed))
    frame::fatal_error(run.out, frame::kCannotOpen + failed);
  if (!position_indexes(base, static_cast<std::int64_t>(base.high) - base.low + 1))
    frame::fatal_error(run.out, frame::kCannotOpen + base.msgs_path);
  base.msgs_end = -1;
}

void put_area_base_aside(frame::Run& run, MsgBase& base, WaitingBases* waiting) {
  if (base.area_tag.empty()) return;
  if (waiting == nullptr) {
    close_area_base(run, base);
    return;
  }
  if (waiting->bases.size() >= waiting_base_cap(run.cfg)) park_base(run, *waiting);
  move_export_pointers(run, base);
  DupeHooks* dupes = base.dupes;
  waiting->bases.push_back(std::move(base));
  base = MsgBase{};
  base.dupes = dupes;
  frame::print(run.out, "\n");
}

// Moves the waiting or parked base that serves the area into base; false
// when none does.
bool take_waiting_base(frame::Run& run, MsgBase& base, WaitingBases* waiting, int area) {
  if (waiting == nullptr) return false;
  for (auto it = waiting->bases.begin(); it != waiting->bases.end(); ++it) {
    if (!serves(*it, area)) continue;
    base = std::move(*it);
    waiting->bases.erase(it);
    return true;
  }
  for (auto it = waiting->parked.begin(); it != waiting->parked.end(); ++it) {
    if (!serves(*it, area)) continue;
    base = std::move(*it);
    waiting->parked.erase(it);
    unpark_base(run, base);
    return true;
  }
  return false;
}

// The identity of a configured area's MSGS file, as learnt, or looked at now
// without waiting bases.
std::optional<host::FileId> area_file(const frame::Run& run, const WaitingBases* waiting,
                                      int area) {
  if (waiting != nullptr) return waiting->area_files[area];
  const config::AreaEntry& a = run.cfg.areas[area];
  if (a.base_mode == config::BaseMode::kNoBase) return std::nullopt;
  return host::file_id(area_msgs_path(a));
}

// The area, then every other configured area whose MSGS file is id.
std::vector<int> areas_on_file(const frame::Run& run, const WaitingBases* waiting,
                               const std::optional<host::FileId>& id, int area) {
  std::vector<int> areas{area};
  if (!id) return areas;
  const int count = std::min(run.cfg.area_count, static_cast<int>(run.cfg.areas.size()));
  for (int i = 0; i < count; ++i) {
    if (i == area) continue;
    const std::optional<host::FileId> f = area_file(run, waiting, i);
    if (f && *f == *id) areas.push_back(i);
  }
  return areas;
}

// The area whose duplicate list a base of these areas keeps: the first of
// them in the configuration with duplicate checking, so that every run
// takes the list from the same .DUP file; -1 when none checks.
int dupe_list_area(const frame::Run& run, const std::vector<int>& areas) {
  int list_area = -1;
  for (int a : areas)
    if (run.cfg.areas[a].base_mode == config::BaseMode::kDupeCheck &&
        (list_area < 0 || a < list_area))
      list_area = a;
  return list_area;
}

// An area that the learnt identities did not place on the base (its file
// was renamed or linked since) goes on with it all the same.
void join_base(frame::Run& run, MsgBase& base, int area) {
  base.areas.push_back(area);
  if (base.dupe_area >= 0 || base.dupes == nullptr ||
      run.cfg.areas[area].base_mode != config::BaseMode::kDupeCheck)
    return;
  base.dupe_area = area;
  base.dupes->settle(area, base);
  base.dupes->load(area);
}

// Opens the area's base for appending; when its MSGS file turns out to be
// open already under another name, that waiting base is taken instead and
// the second descriptor closed, which leaves the lock of the first alone.
void open_area_base(frame::Run& run, MsgBase& base, int area, WaitingBases* waiting) {
  if (waiting != nullptr) learn_area_bases(run, *waiting);
  MsgBase fresh;
  fresh.dupes = base.dupes;
  fresh.msgs_path = area_msgs_path(run.cfg.areas[area]);
  fresh.msgs = open_base_file(run, fresh.msgs_path, "r+b");
  const std::optional<host::FileId> id = host::file_id(fresh.msgs);
  if (id && waiting != nullptr) {
    for (std::list<MsgBase>* list : {&waiting->bases, &waiting->parked}) {
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->file_id != id) continue;
        fresh.msgs.close();
        base = std::move(*it);
        list->erase(it);
        if (list == &waiting->parked) unpark_base(run, base);
        join_base(run, base, area);
        return;
      }
    }
  }
  fresh.areas = areas_on_file(run, waiting, id, area);
  open_base_for_append(run, fresh, dupe_list_area(run, fresh.areas));
  // What the BBS wrote since the last export is passed over once the
  // import moves the pointers past the base's new messages.
  for (int a : fresh.areas) {
    if (a < 0 || a >= static_cast<int>(run.cfg.areas.size())) continue;
    config::AreaEntry& entry = run.cfg.areas[a];
    const std::int64_t first = std::max<std::int64_t>(entry.export_pointer, 1);
    if (first <= fresh.high) entry.passed_over += static_cast<std::int32_t>(fresh.high - first + 1);
  }
  base = std::move(fresh);
}

// Fatal when a conference's MSGS file is the special base (netmail or lost
// mail) of the pseudo-area at index.
void refuse_special_base(frame::Run& run, const WaitingBases& waiting, int index,
                         const char* what) {
  if (index >= static_cast<int>(run.cfg.areas.size())) return;
  const config::AreaEntry& special = run.cfg.areas[index];
  if (special.base_dir.empty()) return;
  const std::string path = area_msgs_path(special);
  const std::optional<host::FileId> id = host::file_id(path);
  if (!id) return;
  for (int i = 0; i < run.cfg.area_count; ++i) {
    if (waiting.area_files[i] && *waiting.area_files[i] == *id) {
      frame::fatal_error(run.out,
                         util::format("Cannot store area %s in the %s base ",
                                      run.cfg.areas[i].name.c_str(), what) +
                             path,
                         frame::SystemError::kNone);
    }
  }
}

}  // namespace

void learn_area_bases(frame::Run& run, WaitingBases& waiting) {
  if (waiting.area_files_known) return;
  waiting.area_files_known = true;
  waiting.area_files.assign(run.cfg.areas.size(), std::nullopt);
  const int count = std::min(run.cfg.area_count, static_cast<int>(run.cfg.areas.size()));
  for (int i = 0; i < count; ++i) {
    const config::AreaEntry& a = run.cfg.areas[i];
    if (a.base_mode != config::BaseMode::kNoBase)
      waiting.area_files[i] = host::file_id(area_msgs_path(a));
  }
  refuse_special_base(run, waiting, run.cfg.area_count, "netmail");
  refuse_special_base(run, waiting, run.cfg.area_count + 1, "lost-mail");
}

namespace {

// An area's console line begins: its tag in 20 columns and the colon, as
// "%-20s:        " writes them, without a format call for every message.
void print_area_line_start(frame::Run& run, const std::string& tag) {
  constexpr std::string_view kColon = ":        ";
  constexpr std::size_t kWidth = 20;
  if (tag.size() >= kWidth) {
    run.out.console.write(tag);
    run.out.console.write(kColon);
    return;
  }
  char line[kWidth + kColon.size()];
  std::memcpy(line, tag.data(), tag.size());
  std::memset(line + tag.size(), ' ', kWidth - tag.size());
  std::memcpy(line + kWidth, kColon.data(), kColon.size());
  run.out.console.write(std::string_view(line, sizeof line));
}

}  // namespace

int select_area_base(frame::Run& run, MsgBase& base, const std::string& tag,
                     WaitingBases* waiting) {
  if (!base.area_tag.empty() && base.area_tag == tag) return kAreaBaseOpen;
  const int area = find_area(run.cfg, tag);
  if (area >= 0 && run.cfg.areas[area].base_mode == config::BaseMode::kNoBase) {
    return kAreaWithoutBase;
  }
  if (area >= 0 && !base.area_tag.empty() && serves(base, area)) {
    // Another area on the same base: the base goes on, the console line is the area's own.
    move_export_pointers(run, base);
    frame::print(run.out, "\n");
    print_area_line_start(run, tag);
    base.area = area;
    base.area_tag = tag;
    return kAreaBaseOpen;
  }
  put_area_base_aside(run, base, waiting);
  if (area < 0) return tag == "MATRIX" ? kNetmailTag : kNoSuchArea;
  print_area_line_start(run, tag);
  if (!take_waiting_base(run, base, waiting, area)) open_area_base(run, base, area, waiting);
  base.area = area;
  base.area_tag = tag;
  return kAreaBaseOpen;
}

void append_message(frame::Run& run, MsgBase& base, const InboundMessage& msg,
                    std::span<const std::uint8_t> text) {
  if (!has_room_for_message(base))
    frame::fatal_error(run.out, frame::kCannotWrite + base.msgs_path, frame::SystemError::kNone);
  const std::size_t stored = write_message(base, imported_msg_header(msg), text);
  // A failed write ends the run at once, before anything else counts on the
  // message: the packet stays for a run with room.
  if (base_write_error(base)) base_not_written(run, base);
  if (stored < text.size()) {
    frame::report_error(run.out, util::format("ERROR: Message text cut to %zu bytes in area %s!",
                                              stored, base.area_tag.c_str()));
  }
}

void close_area_base(frame::Run& run, MsgBase& base) {
  if (base.area_tag.empty()) return;
  finish_area_base(run, base, false);
  frame::print(run.out, "\n");
}

namespace {

// The bases a packet reached, in the order their numbers are written: the
// parked ones, the waiting ones, the open one.
std::vector<MsgBase*> reached_bases(MsgBase* open, WaitingBases& waiting) {
  std::vector<MsgBase*> bases;
  for (MsgBase& b : waiting.parked) bases.push_back(&b);
  for (MsgBase& b : waiting.bases) bases.push_back(&b);
  if (open != nullptr && !open->area_tag.empty()) bases.push_back(open);
  return bases;
}

// The base's files written since they were last synced, for the group to sync.
void add_unsynced_files(const MsgBase& base, host::SyncGroup& group) {
  if (base.on_disk) return;
  if (base.msgs) group.add(base.msgs.fd(), base.msgs_path);
  if (base.index) group.add(base.index.fd(), ndx_path(base.msgs_path));
  if (base.idx) group.add(base.idx.fd(), idx_path(base.msgs_path));
}

// Every file of the group on disk, the bases' among them; a failure is
// fatal, with the file's path, and nothing counts on any of them.
void sync_bases(frame::Run& run, host::SyncGroup& group, const std::vector<MsgBase*>& bases) {
  if (!group.sync()) frame::fatal_write_error(run.out, group.failed_name(), errno);
  for (MsgBase* b : bases) b->on_disk = true;
}

// The numbers of the bases written, their syncs started in the group.
void write_numbers(frame::Run& run, const std::vector<MsgBase*>& bases, host::SyncGroup& numbers) {
  // The messages on disk before any number counts them (nothing to do for
  // bases staged already).
  host::SyncGroup group;
  for (MsgBase* b : bases) {
    if (!put_messages_on_disk(*b, false)) base_not_written(run, *b);
    add_unsynced_files(*b, group);
  }
  sync_bases(run, group, bases);
  // Then the numbers: of each base only the MSGS file's first bytes change.
  for (MsgBase* b : bases) {
    if (!has_uncounted_messages(*b)) continue;
    if (!write_base_numbers(*b, false)) base_not_written(run, *b);
    numbers.add(b->msgs.fd(), b->msgs_path);
  }
  numbers.start();
}

// The numbers on disk, then each duplicate list renamed into place after
// its numbers; the export pointers go past the new messages. The bases stay open.
void commit_numbers(frame::Run& run, const std::vector<MsgBase*>& bases, host::SyncGroup& numbers) {
  if (!numbers.wait()) frame::fatal_write_error(run.out, numbers.failed_name(), errno);
  for (MsgBase* b : bases) b->on_disk = true;
  for (MsgBase* b : bases) commit_area_base(run, *b, true);
}

void commit_bases(frame::Run& run, const std::vector<MsgBase*>& bases) {
  host::SyncGroup numbers;
  write_numbers(run, bases, numbers);
  commit_numbers(run, bases, numbers);
}

// The waiting and parked bases closed once they are committed.
void close_committed(frame::Run& run, WaitingBases& waiting) {
  for (MsgBase& b : waiting.parked) finish_area_base(run, b, true);
  waiting.parked.clear();
  for (MsgBase& b : waiting.bases) finish_area_base(run, b, true);
  waiting.bases.clear();
}

}  // namespace

void stage_area_bases(frame::Run& run, MsgBase& base, WaitingBases& waiting,
                      host::SyncGroup& staged) {
  // Every file first written, to be synced at once: the messages, the
  // indexes and the duplicate lists put aside.
  for (MsgBase* b : reached_bases(&base, waiting)) {
    if (!put_messages_on_disk(*b, false)) base_not_written(run, *b);
    add_unsynced_files(*b, staged);
    if (has_dupe_list(run, *b)) b->dupes->prepare(b->dupe_area, *b, &staged);
  }
}

void sync_staged_bases(frame::Run& run, host::SyncGroup& staged, MsgBase& base,
                       WaitingBases& waiting) {
  sync_bases(run, staged, reached_bases(&base, waiting));
}

void sync_area_base(frame::Run& run, MsgBase& base) {
  WaitingBases none;
  commit_bases(run, reached_bases(&base, none));
}

void close_waiting_bases(frame::Run& run, WaitingBases& waiting) {
  commit_bases(run, reached_bases(nullptr, waiting));
  close_committed(run, waiting);
}

void commit_area_bases(frame::Run& run, MsgBase& base, WaitingBases& waiting) {
  commit_bases(run, reached_bases(&base, waiting));
  close_committed(run, waiting);
}

void write_area_numbers(frame::Run& run, MsgBase& base, WaitingBases& waiting,
                        host::SyncGroup& numbers) {
  write_numbers(run, reached_bases(&base, waiting), numbers);
}

void finish_area_commit(frame::Run& run, MsgBase& base, WaitingBases& waiting,
                        host::SyncGroup& numbers) {
  commit_numbers(run, reached_bases(&base, waiting), numbers);
  close_committed(run, waiting);
}

std::size_t waiting_base_cap(const config::Config& cfg) {
  if (cap_override() != 0) return cap_override();
  // Every base of the configuration may be reached by one packet and keeps
  // its MSGS file open; a base waiting open has its two indexes besides.
  constexpr std::int64_t kSpare = 64;
  constexpr std::int64_t kFewest = 4;
  const std::int64_t room = host::open_file_limit() - kSpare - cfg.area_count;
  return static_cast<std::size_t>(std::max(kFewest, room / 2));
}

void set_waiting_base_cap(std::size_t cap) { cap_override() = cap; }

}  // namespace marlvex::msgbase
