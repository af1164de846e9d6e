/*
 * Runs the marlvex and pcbmsg programs for the tests and turns what they print into values and
 * assertion results. An Installation keeps only its root folder: the configuration is written
 * there, run starts marlvex in it, and log reads the file back afterwards. The free functions
 * reach message bases through pcbmsg() alone and keep no state between calls.
 */
#include "interop/installation.h"

#include <filesystem>
#include <sstream>

namespace marlvex::interop {

namespace fs = std::filesystem;

Installation::Installation(std::string root) : root_(std::move(root)) {
  fs::create_directories(root_);
}

void Installation::write_config(const std::string& text) const {
  testing::write_bytes(path("MARLVEX.CFG"), text);
}

std::string Installation::log() const { return testing::read_bytes(path("MARLVEX.LOG")); }

testing::RunResult Installation::run(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) const {
  std::vector<std::string> all{"TZ=UTC", std::string("MARLVEX_NOW=") + kMarlvexNow,
                               std::string("MARLVEX_ADAPTERS=") + MARLVEX_SOURCE_DIR + "/adapters"};
  // The caller's variables are added to the three defaults, so Network::run can pass
  // MARLVEX_DRIVE_C and still get the fixed clock.
  all.insert(all.end(), env.begin(), env.end());
  return testing::run_program(MARLVEX_BINARY, args, root_, all);
}

// Both streams are searched and the exit code is ignored, so tests can ask this before they check
// the code.
bool not_built(const testing::RunResult& r) {
  return (r.out + r.err).find("is not available in this version!") != std::string::npos;
}

bool pcbmsg_built() {
#ifdef PCBMSG_BINARY
  return true;
#else
  return false;
#endif
}

testing::RunResult pcbmsg(const std::vector<std::string>& args, const std::string& input) {
#ifdef PCBMSG_BINARY
  // In the base's folder: the runner keeps its capture files in the
  // folder it runs in, and tests running at the same time must not share it.
  const std::string cwd =
      args.size() > 1 ? fs::path(args[1]).parent_path().string() : fs::current_path().string();
  // args[1] is the base path: {"list", "/t/PCB/ONE/MSGS"} runs in /t/PCB/ONE, which must exist by
  // then.
  return testing::run_program(PCBMSG_BINARY, args, cwd, {"TZ=UTC"}, input);
#else
  testing::RunResult r;
  r.err = "pcbmsg is not built in this tree";
  return r;
#endif
}

namespace {

::testing::AssertionResult done(const testing::RunResult& r, const std::string& what) {
  if (r.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": exit code " << r.exit_code << "\n"
                                       << r.out << r.err;
}

// "Label:    value" of pcbmsg show.
bool take_field(const std::string& line, const char* label, std::string* value) {
  // The label must start the line: "To:   ALL" with "To:" gives "ALL". Without a match *value
  // stays as it was, so calls can be chained with ||.
  const std::string l = label;
  if (line.compare(0, l.size(), l) != 0) return false;
  std::size_t at = l.size();
  while (at < line.size() && line[at] == ' ') ++at;
  *value = line.substr(at);
  return true;
}

}  // namespace

::testing::AssertionResult create_base(const std::string& msgs) {
  // pcbmsg() uses this folder as its working directory, so it has to be there before the program
  // starts.
  fs::create_directories(fs::path(msgs).parent_path());
  return done(pcbmsg({"create", msgs}), "pcbmsg create " + msgs);
}

::testing::AssertionResult post(const std::string& msgs, const std::string& from,
                                const std::string& to, const std::string& subject,
                                const std::string& text, bool is_private) {
  std::vector<std::string> args{"post", msgs, "--from", from, "--to", to, "--subject", subject};
  if (is_private) args.emplace_back("--private");
  return done(pcbmsg(args, text), "pcbmsg post " + msgs);
}

std::vector<BaseMessage> base_messages(const std::string& msgs) {
  std::vector<BaseMessage> out;
  testing::RunResult list = pcbmsg({"list", msgs});
  EXPECT_EQ(list.exit_code, 0) << "pcbmsg list " << msgs << "\n" << list.out << list.err;
  std::istringstream lines(list.out);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    if (line.size() < 7) continue;
    // The number stands in the first seven columns, and stoi skips the blanks before it: "     12"
    // gives 12. Lines without a digit there are not messages.
    const std::string number = line.substr(0, 7);
    if (number.find_first_of("0123456789") == std::string::npos) continue;
    testing::RunResult show = pcbmsg({"show", msgs, std::to_string(std::stoi(number))});
    EXPECT_EQ(show.exit_code, 0) << "pcbmsg show " << msgs << " " << number << "\n" << show.err;
    BaseMessage m;
    m.number = std::stoi(number);
    std::istringstream s(show.out);
    std::string l;
    // The fields end at the first empty line. This loop consumes that line, so the text begins
    // right after it, and later empty lines stay part of the text.
    while (std::getline(s, l) && !l.empty()) {
      (void)(take_field(l, "From:", &m.from) || take_field(l, "To:", &m.to) ||
             take_field(l, "Subject:", &m.subject) || take_field(l, "Status:", &m.status));
    }
    while (std::getline(s, l)) m.text += l + "\n";
    out.push_back(std::move(m));
  }
  return out;
}

::testing::AssertionResult base_is_sound(const std::string& msgs) {
  testing::RunResult r = pcbmsg({"check", msgs});
  // The output must be exactly "OK\n"; one more line of output fails the check even with exit code
  // 0.
  if (r.exit_code == 0 && r.out == "OK\n") return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pcbmsg check " << msgs << ": exit code " << r.exit_code << "\n"
         << r.out << r.err;
}

// The pointer goes into the caller's vector and is good only while that vector lives unchanged.
// With equal subjects the first message wins.
const BaseMessage* find_subject(const std::vector<BaseMessage>& messages,
                                const std::string& subject) {
  for (const auto& m : messages)
    if (m.subject == subject) return &m;
  return nullptr;
}

}  // namespace marlvex::interop
