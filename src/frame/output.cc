#include "frame/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/format.h"

namespace marlvex::frame {

void log_write(Output& out, std::string_view text) {
  if (out.log) out.log.write(text);
  if (out.door_mode && !send_to_caller(out, text)) out.door_mode = false;
}

void log_new_line(Output& out) {
  log_write(out, "\n             ");
  if (out.door_mode) send_byte(out, '\r');
}

void report_error(Output& out, std::string_view text) {
  log_new_line(out);
  if (out.log) out.log.write(text);
  std::string extended(text);
  extended.push_back('\n');
  if (!out.no_bell) extended.push_back('\a');
  std::fflush(stdout);
  std::fwrite(extended.data(), 1, extended.size(), stderr);
  std::fflush(stderr);
  if (out.door_mode) send_to_caller(out, extended);
}

[[noreturn]] void end_program(Output& out, int code) {
  if (out.log) out.log.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

[[noreturn]] void fatal_error(Output& out, std::string_view text, SystemError sys) {
  int saved = errno;
  report_error(out, text);
  if (sys != SystemError::kNone) {
    const char* reason = std::strerror(saved);
    if (sys == SystemError::kReason)
      std::fprintf(stderr, "Reason: %s\n", reason);
    else
      std::fprintf(stderr, "%s\n", reason);
  }
  end_program(out, 1);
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
  va_list ap;
  va_start(ap, fmt);
  std::string s = util::vformat(fmt, ap);
  va_end(ap);
  out.console.write(s);
}

}  // namespace marlvex::frame
