// pcbmsg: a companion tool that creates, posts to, lists, shows, kills in and checks a
// PCBoard message base through the same message-base code as marlvex. Each
// command reports its own errors on standard error; exit codes are 0 done,
// 1 failed (or, for check, damage found), 2 usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/file.h"

namespace marlvex::pcbmsg {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// "pcbmsg: " and the text on standard error; returns kFailed.
int fail(const std::string& text);
// A usage error: the text and a pointer to the command's help; returns kUsage.
int usage_error(const std::string& command, const std::string& text);

// The command line after the command word: its options (with or without
// "=value") and the other words in order.
struct Args {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> options;  // name, value
  bool help = false;
};

// Splits the words; value_options take the next word (or "=value") as their value.
std::optional<Args> parse_args(int argc, char** argv, const std::vector<std::string>& value_options,
                               const std::vector<std::string>& flag_options, std::string& error);

// A whole base file in memory; nullopt after reporting the failure.
std::optional<std::vector<std::uint8_t>> read_base_file(const std::string& path);

// Takes the base lock of the open MSGS file as the BBS takes it: attempts
// one second apart, each failed one said on standard error; false after the last.
bool lock_base(const std::string& path, const host::File& msgs);

// Printable form of a stored field: trailing spaces cut, control bytes shown as "?".
std::string printable(const std::string& field);

int run_create(const Args& args);
int run_post(const Args& args);
int run_list(const Args& args);
int run_show(const Args& args);
int run_check(const Args& args);
int run_kill(const Args& args);

}  // namespace marlvex::pcbmsg
