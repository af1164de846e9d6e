#include "frame/output.h"

#include <cctype>
#include <cerrno>
#include <optional>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/path.h"
#include "util/format.h"

namespace marlvex::frame {

namespace {

// The log is the one file whose failure ends nothing: the run's work goes
// on, and the console says once that the log is short.
void report_log_failure(Output& out) {
  if (out.log_failed) return;
  out.log_failed = true;
  const int error = out.log.error();
  std::fflush(stdout);
  std::fprintf(stderr, "%s%s\n%s%s\n", kCannotWrite, out.log_name.c_str(), out.no_bell ? "" : "\a",
               std::strerror(error));
  std::fflush(stderr);
}

// Each piece reaches the file at once, in one write: the log of a run that
// is killed shows how far it got.
void write_to_log(Output& out, std::string_view text) {
  if (out.log && !(out.log.write(text) && out.log.flush())) report_log_failure(out);
}

// The configured path a fatal text names after one of the file prefixes.
std::string_view named_path(std::string_view text) {
  for (std::string_view prefix : {std::string_view(kCannotOpen), std::string_view(kCannotWrite),
                                  std::string_view("Cannot read from "),
                                  std::string_view("Cannot lock ")}) {
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  }
  return {};
}

}  // namespace

std::string host_path_note(std::string_view path) {
  // A bare name is one of the program's own files in the installation folder.
  if (!host::is_dos_path(path) && path.find_first_of("/\\") == std::string_view::npos) return {};
  std::optional<std::string> host_path = host::resolve_path(path);
  if (!host_path) {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return std::string("MARLVEX_DRIVE_") + drive + " is not set";
  }
  if (host_path->empty() || host_path->front() != '/')
    *host_path = host::in_current_folder(*host_path);
  // A path that names the host file as it stands needs no second line.
  if (*host_path == path) return {};
  return "Host path: " + *host_path;
}

void log_write(Output& out, std::string_view text) {
  write_to_log(out, text);
  if (out.door_mode && !send_to_caller(out, text)) out.door_mode = false;
}

void log_new_line(Output& out) {
  log_write(out, "\n             ");
  if (out.door_mode) send_byte(out, '\r');
}

void report_error(Output& out, std::string_view text) {
  ++out.errors;
  report_notice(out, text);
}

void report_notice(Output& out, std::string_view text) {
  log_new_line(out);
  write_to_log(out, text);
  std::string extended(text);
  extended.push_back('\n');
  if (!out.no_bell) extended.push_back('\a');
  std::fflush(stdout);
  std::fwrite(extended.data(), 1, extended.size(), stderr);
  std::fflush(stderr);
  if (out.door_mode) send_to_caller(out, extended);
}

[[noreturn]] void end_program(Output& out, int code) {
  if (out.log && !out.log.flush()) report_log_failure(out);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

[[noreturn]] void fatal_error(Output& out, std::string_view text, SystemError sys) {
  int saved = errno;
  report_error(out, text);
  // A DOS path, a relative one or one whose letter case differs from the
  // disk's says nothing sure of the file the host was asked for: the next
  // line names it, or the drive that has no mapping.
  const std::string note = host_path_note(named_path(text));
  if (!note.empty()) {
    log_new_line(out);
    write_to_log(out, note);
    const std::string line = note + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (out.door_mode) send_to_caller(out, line);
  }
  if (sys != SystemError::kNone) {
    const char* reason = std::strerror(saved);
    if (sys == SystemError::kReason)
      std::fprintf(stderr, "Reason: %s\n", reason);
    else
      std::fprintf(stderr, "%s\n", reason);
  }
  if (out.on_fatal) {
    const std::function<void()> cleanup = std::move(out.on_fatal);
    out.on_fatal = nullptr;
    cleanup();
  }
  end_program(out, 1);
}

[[noreturn]] void fatal_write_error(Output& out, const std::string& path, int error) {
  errno = error != 0 ? error : EIO;
  fatal_error(out, kCannotWrite + path);
}

void stage_file(Output& out, host::StagedFile& file, const std::string& path,
                std::span<const std::uint8_t> data, std::string_view mode_of,
                host::SyncGroup* later) {
  if (file.stage(path, data, mode_of, later, path)) return;
  fatal_error(out, (file.created() ? kCannotWrite : kCannotOpen) + path);
}

void commit_file(Output& out, host::StagedFile& file, const std::string& path) {
  if (!file.commit()) fatal_error(out, kCannotWrite + path);
}

void write_whole_file(Output& out, const std::string& path, std::span<const std::uint8_t> data,
                      Sync sync) {
  host::StagedFile file;
  if (sync == Sync::kFile)
    stage_file(out, file, path, data);
  else if (!file.stage_unsynced(path, data))
    fatal_error(out, (file.created() ? kCannotWrite : kCannotOpen) + path);
  commit_file(out, file, path);
}

host::File open_file(Output& out, std::string_view name, const char* mode) {
  host::File f = host::File::open(name, mode);
  if (!f) fatal_error(out, std::string(kCannotOpen) + std::string(name));
  return f;
}

bool send_byte(Output& out, std::uint8_t byte) {
  return out.caller != nullptr && out.caller->send_byte(byte);
}

bool send_to_caller(Output& out, std::string_view text) {
  if (out.caller == nullptr) return false;
  int budget = 600;
  for (std::size_t i = 0; i < text.size();) {
    if (send_byte(out, static_cast<std::uint8_t>(text[i]))) {
      ++i;
      continue;
    }
    --budget;
    out.caller->wait_ms(100);
    if (!out.caller->carrier() || budget <= 0) return false;
  }
  return true;
}

void print(Output& out, const char* fmt, ...) {
  // A text without a conversion goes out as it is.
  if (std::strchr(fmt, '%') == nullptr) {
    out.console.write(fmt);
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  std::string s = util::vformat(fmt, ap);
  va_end(ap);
  out.console.write(s);
}

}  // namespace marlvex::frame
