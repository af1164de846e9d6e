#include "msgbase/append.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "config/fields.h"
#include "frame/output.h"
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
  const std::string name = date_chars(date, 3, 3);
  for (std::size_t m = 0; m < kMonthNames.size(); ++m)
    if (name == kMonthNames[m]) return static_cast<int>(m) + 1;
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
  return util::format("%02d-", month_number(fido_date)) + date_chars(fido_date, 0, 2) + "-" +
         date_chars(fido_date, 7, 2);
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

// Whether the base's area keeps a duplicate list that the base loaded.
bool has_dupe_list(const frame::Run& run, const MsgBase& base) {
  return base.area >= 0 && base.area < static_cast<int>(run.cfg.areas.size()) &&
         run.cfg.areas[base.area].base_mode == config::BaseMode::kDupeCheck &&
         base.dupes != nullptr;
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
  if (has_dupe_list(run, base)) base.dupes->prepare(base.area, base);
}

// The second half: the header numbers, then the duplicate list in their
// place; the export pointer goes past the new messages. The base stays open.
void commit_area_base(frame::Run& run, MsgBase& base, bool durable) {
  if (!write_base_numbers(base, durable)) base_not_written(run, base);
  if (base.area >= 0 && base.area < static_cast<int>(run.cfg.areas.size()))
    run.cfg.areas[base.area].export_pointer = base.high + 1;
  if (has_dupe_list(run, base)) base.dupes->save(base.area);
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
  const int area = base.area;
  if (!close_msg_base(run, base)) base_not_written(run, base);
  base.area_tag.clear();
  base.area = -1;
  if (dupe_list) base.dupes->release(area);
}

void put_area_base_aside(frame::Run& run, MsgBase& base, WaitingBases* waiting) {
  if (base.area_tag.empty()) return;
  if (waiting == nullptr) {
    close_area_base(run, base);
    return;
  }
  if (waiting->bases.size() >= kMaxWaitingBases) {
    // Its numbers are written now, mid-packet, and only after its messages
    // have reached the files.
    finish_area_base(run, waiting->bases.front(), false);
    waiting->bases.erase(waiting->bases.begin());
  }
  if (base.area >= 0 && base.area < static_cast<int>(run.cfg.areas.size()))
    run.cfg.areas[base.area].export_pointer = base.high + 1;
  DupeHooks* dupes = base.dupes;
  waiting->bases.push_back(std::move(base));
  base = MsgBase{};
  base.dupes = dupes;
  frame::print(run.out, "\n");
}

// Moves the waiting base of the area into base; false when none waits.
bool take_waiting_base(MsgBase& base, WaitingBases* waiting, int area) {
  if (waiting == nullptr) return false;
  for (auto it = waiting->bases.begin(); it != waiting->bases.end(); ++it) {
    if (it->area != area) continue;
    base = std::move(*it);
    waiting->bases.erase(it);
    return true;
  }
  return false;
}

}  // namespace

int select_area_base(frame::Run& run, MsgBase& base, const std::string& tag,
                     WaitingBases* waiting) {
  if (!base.area_tag.empty() && base.area_tag == tag) return kAreaBaseOpen;
  const int area = find_area(run.cfg, tag);
  if (area >= 0 && run.cfg.areas[area].base_mode == config::BaseMode::kNoBase) {
    return kAreaWithoutBase;
  }
  put_area_base_aside(run, base, waiting);
  if (area < 0) return tag == "MATRIX" ? kNetmailTag : kNoSuchArea;
  frame::print(run.out, "%-20s:        ", tag.c_str());
  if (!take_waiting_base(base, waiting, area)) {
    open_msg_base(run, base, area, nullptr, BaseOpenMode::kAppend);
    base.area = area;
    base.area_tag = tag;
  }
  return kAreaBaseOpen;
}

void append_message(frame::Run& run, MsgBase& base, const InboundMessage& msg,
                    std::span<const std::uint8_t> text) {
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

void stage_area_bases(frame::Run& run, MsgBase& base, WaitingBases& waiting) {
  for (MsgBase& b : waiting.bases) stage_area_base(run, b, true);
  if (!base.area_tag.empty()) stage_area_base(run, base, true);
}

void sync_area_base(frame::Run& run, MsgBase& base) {
  if (!base.area_tag.empty()) write_area_base(run, base, true);
}

void close_waiting_bases(frame::Run& run, WaitingBases& waiting) {
  for (MsgBase& b : waiting.bases) finish_area_base(run, b, true);
  waiting.bases.clear();
}

}  // namespace marlvex::msgbase
