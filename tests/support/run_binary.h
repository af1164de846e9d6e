// Test support: scratch folders and running a program (the real marlvex
// binary, pcbmsg, the archivers) with its output and exit code captured.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace marlvex::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlvex-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path_ = ::mkdtemp(buf.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// The process works in the folder while this lives, as a run works in its
// installation folder (where the intent record MARLVEX.JNL goes).
class InFolder {
 public:
  explicit InFolder(const std::string& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InFolder() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path old_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The argument and environment vectors of a child: the program and its
// arguments, our environment with the extra entries ("NAME=value") after it.
struct ChildVectors {
  ChildVectors(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    env_store.insert(env_store.end(), env.begin(), env.end());
    argv_store.push_back(program);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ChildVectors(const ChildVectors&) = delete;
  ChildVectors& operator=(const ChildVectors&) = delete;

  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;
};

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program in the folder with the arguments; extra environment
// entries ("NAME=value") are added to ours. Standard input is empty unless given.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::vector<std::string>& env = {},
                             const std::string& input = "") {
  RunResult r;
  // Capture files of their own, so that runs in the same folder (also from
  // tests running in parallel) never share them.
  auto temp_file = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "marlvex-io-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd >= 0) ::close(fd);
    return std::string(buf.data());
  };
  std::string out_path = temp_file();
  std::string err_path = temp_file();
  std::string in_path = temp_file();
  write_bytes(in_path, input);
  ChildVectors child(program, args, env);
  std::vector<char*>& argv = child.argv;
  std::vector<char*>& envp = child.envp;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child runs in cwd: change there around the spawn.
  std::string old = std::filesystem::current_path().string();
  std::filesystem::current_path(cwd);
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  std::filesystem::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  r.out = read_bytes(out_path);
  r.err = read_bytes(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  std::filesystem::remove(in_path);
  return r;
}

#ifdef MARLVEX_BINARY
// Runs marlvex with a fixed clock so that log stamps are repeatable.
inline RunResult run_marlvex(const std::string& cwd, const std::vector<std::string>& args,
                             std::vector<std::string> env = {}) {
  env.push_back("TZ=UTC");
  return run_program(MARLVEX_BINARY, args, cwd, env);
}
#endif

}  // namespace marlvex::testing
