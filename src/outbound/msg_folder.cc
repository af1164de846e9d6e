#include "outbound/msg_folder.h"

#include <optional>

#include "frame/output.h"
#include "host/dir.h"
#include "host/entries.h"
#include "host/file.h"
#include "host/path.h"
#include "util/format.h"
#include "util/name_pattern.h"

namespace marlvex::outbound {

namespace {

// 1 is the mailer's own high-water mark, never a message of ours.
constexpr std::uint16_t kFirstMsgNumber = 2;

}  // namespace

std::optional<std::uint16_t> msg_file_number(const std::string& name) {
  std::uint32_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(n);
}

std::uint16_t highest_msg_number(frame::Run& run) {
  std::uint16_t highest = 0;
  for (const host::DirEntry& e : host::find_files(run.cfg.mail, "*.MSG")) {
    auto n = msg_file_number(e.name);
    if (n && *n > highest) highest = *n;
  }
  return highest;
}

std::string new_msg_file_name(frame::Run& run, MsgFolder& folder) {
  if (folder.next_msg_number == 0) folder.next_msg_number = highest_msg_number(run);
  // The mailer keeps 1.msg for its high-water mark and never sends it, so the
  // first number given out is 2 even in an empty folder, and the counter
  // wraps from 65535 to 2 (never to 0 or 1).
  if (folder.next_msg_number < kFirstMsgNumber - 1) folder.next_msg_number = kFirstMsgNumber - 1;
  // A mailer on this system opens its netmail by the lower-case name "N.msg"
  // (it lists the folder without regard to case, but an upper-case name is
  // then never opened); a DOS mailer reading a DOS-drive folder has its
  // names in upper case, as DOS made them.
  const char* form = host::is_dos_path(run.cfg.mail) ? "%u.MSG" : "%u.msg";
  std::string name;
  for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries) {
    folder.next_msg_number = folder.next_msg_number == 0xFFFF
                                 ? kFirstMsgNumber
                                 : static_cast<std::uint16_t>(folder.next_msg_number + 1);
    name = util::format(form, static_cast<unsigned>(folder.next_msg_number));
    // Any case variant counts as present: the folder is read without regard to case.
    if (!host::file_exists(run.cfg.mail + name)) break;
  }
  return name;
}

void store_msg_file(frame::Run& run, MsgFolder& folder, const std::string& name,
                    std::span<const std::uint8_t> bytes) {
  const std::string path = run.cfg.mail + name;
  if (!folder.defer) {
    frame::write_whole_file(run.out, path, bytes);
    return;
  }
  host::StagedFile file;
  frame::stage_file(run.out, file, path, bytes);
  folder.staged.push_back({file.temporary_path(), file.final_path()});
  file.hand_over();
}

void claim_staged_names(frame::Run& run, MsgFolder& folder) {
  for (StagedMsgFile& m : folder.staged) {
    if (!host::file_exists(m.final_path)) continue;
    const std::string path = run.cfg.mail + new_msg_file_name(run, folder);
    const std::optional<std::string> host = host::resolve_path(path);
    if (!host) frame::fatal_error(run.out, std::string(frame::kCannotOpen) + path);
    m.final_path = *host;
  }
}

void remove_staged_msg_files(frame::Run& run) {
  if (run.cfg.mail.empty()) return;
  auto dir = host::resolve_path(run.cfg.mail);
  if (!dir) return;
  auto names = host::folder_names(*dir);
  if (!names) return;
  // The names that StagedFile gives a message of ours: its number, ".msg"
  // in either case, the process ID and ".tmp".
  for (const std::string& n : *names) {
    if (!util::name_matches(n, "#.msg.#.tmp", util::LetterCase::kEither)) continue;
    const std::string path = host::entry_path(*dir, n);
    if (host::entry_info(path).kind == host::EntryKind::kRegular) host::remove_file(path);
  }
}

}  // namespace marlvex::outbound
