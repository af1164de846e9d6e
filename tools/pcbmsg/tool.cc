/*
 * Shared plumbing for the tool's commands: option parsing, error output, file loading, field
 * display and base locking. Errors go to standard error; fail and usage_error also return the exit
 * code, so a command can report and return in one statement. parse_args prints nothing itself: it
 * fills error and leaves the reporting to its caller.
 */
#include "tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/clock.h"
#include "host/file.h"
#include "msgbase/base_format.h"
#include "msgbase/msg_base.h"

namespace marlvex::pcbmsg {

int fail(const std::string& text) {
  std::fprintf(stderr, "pcbmsg: %s\n", text.c_str());
  return kFailed;
}

int usage_error(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "pcbmsg %s: %s\nTry 'pcbmsg %s --help'.\n", command.c_str(), text.c_str(),
               command.c_str());
  return kUsage;
}

namespace {
bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

std::optional<Args> parse_args(int argc, char** argv, const std::vector<std::string>& value_options,
                               const std::vector<std::string>& flag_options, std::string& error) {
  Args args;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    // Help doesn't end the scan, so a bad option after it still makes the parse fail.
    if (word == "--help" || word == "-h") {
      args.help = true;
      continue;
    }
    // Single-dash words such as "-x" count as plain words; a bare "--" goes on as an option name.
    if (word.size() < 2 || word.compare(0, 2, "--") != 0) {
      args.words.push_back(word);
      continue;
    }
    std::string value;
    bool has_value = false;
    if (const auto eq = word.find('='); eq != std::string::npos) {
      value = word.substr(eq + 1);
      word.resize(eq);
      has_value = true;
    }
    // A flag written with "=value" falls through and, unless also listed as a value option, is
    // rejected as unknown.
    if (listed(flag_options, word) && !has_value) {
      args.options.emplace_back(word, "");
    } else if (listed(value_options, word)) {
      if (!has_value) {
        if (i + 1 >= argc) {
          error = "option " + word + " needs a value";
          return std::nullopt;
        }
        // Takes the next word unexamined, even "--help", and steps past it.
        value = argv[++i];
      }
      args.options.emplace_back(word, value);
    } else {
      error = "unknown option " + std::string(argv[i]);
      return std::nullopt;
    }
  }
  return args;
}

std::optional<std::vector<std::uint8_t>> read_base_file(const std::string& path) {
  auto bytes = host::read_file(path);
  if (!bytes) {
    fail("cannot read " + path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  return bytes;
}

std::string printable(const std::string& field) {
  std::string s = msgbase::trim_field(field);
  // The unsigned cast keeps bytes from 0x80 up, which a signed char would make negative and turn
  // into "?".
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

bool lock_base(const std::string& path, const host::File& msgs) {
  for (int attempt = 1; attempt <= msgbase::kLockAttempts; ++attempt) {
    if (msgbase::try_lock_base(msgs)) return true;
    std::fprintf(stderr, "pcbmsg: %s is locked by another program, retry (%d)...\n", path.c_str(),
                 attempt);
    // No wait follows the last attempt, so n failures cost n-1 seconds.
    if (attempt < msgbase::kLockAttempts) host::sleep_ms(1000);
  }
  return false;
}

}  // namespace marlvex::pcbmsg
