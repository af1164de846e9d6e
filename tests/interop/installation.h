// Our side of an interop test: a Marlvex installation in a folder (its
// MARLVEX.CFG, log and state there), conferences made and read with pcbmsg,
// and runs of the real marlvex binary with a fixed clock and the adapters of
// the source tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace marlvex::interop {

// The fixed clock of every run: Monday 5 January 2026, 12:00 UTC, so that
// bundles are named with the day code MO.
constexpr const char kMarlvexNow[] = "1767614400";

class Installation {
 public:
  explicit Installation(std::string root);

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void write_config(const std::string& text) const;
  std::string log() const;

  // marlvex with these arguments in the installation's folder.
  testing::RunResult run(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) const;

 private:
  std::string root_;
};

// The run ended with the message of a command this build does not have.
bool not_built(const testing::RunResult& r);

// pcbmsg from this build; false when the tree has no pcbmsg target yet.
bool pcbmsg_built();
// pcbmsg COMMAND PATH ..., run in PATH's folder.
testing::RunResult pcbmsg(const std::vector<std::string>& args, const std::string& input = "");

// A message of a PCBoard base, as pcbmsg shows it.
struct BaseMessage {
  int number = 0;
  std::string from;
  std::string to;
  std::string subject;
  std::string status;
  std::string text;  // lines ending with "\n"
};

// pcbmsg create PATH, after making the folder.
::testing::AssertionResult create_base(const std::string& msgs);
::testing::AssertionResult post(const std::string& msgs, const std::string& from,
                                const std::string& to, const std::string& subject,
                                const std::string& text, bool is_private = false);
// Every message of the base, through pcbmsg list and show.
std::vector<BaseMessage> base_messages(const std::string& msgs);
// pcbmsg check PATH says OK.
::testing::AssertionResult base_is_sound(const std::string& msgs);

// The message whose subject is subject, or nullptr.
const BaseMessage* find_subject(const std::vector<BaseMessage>& messages,
                                const std::string& subject);

}  // namespace marlvex::interop
