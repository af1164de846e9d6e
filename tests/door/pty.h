// Test support for door mode: a pseudo-terminal pair standing in for the
// caller's line (the program writes to the slave, the caller reads the
// master), and the PCBOARD.SYS a BBS writes for its doors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace marlvex::testing {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_path_ = ::ptsname(master_);
    // Held open by the test, so that the line stays up (and its settings
    // stay readable) after the program has closed its side.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    hang_up();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& slave_path() const { return slave_path_; }
  int slave() const { return slave_; }
  int master() const { return master_; }

  // The caller hangs up: the master side closes.
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  termios slave_termios() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  // What the caller has received, read until the text ends with `last`. The
  // line delivers written bytes a moment later, so this waits for them; the
  // limit only matters when the expected text never comes.
  std::string read_until(const std::string& last, int limit_ms = 3000) {
    std::string got;
    while (got.size() < last.size() || got.compare(got.size() - last.size(), last.size(), last)) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, limit_ms) <= 0 || !(p.revents & POLLIN)) break;
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Whatever has arrived by now.
  std::string read_now() {
    std::string got;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return got;
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// Sets an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() { ::unsetenv(name_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
};

// The door information file: 126 bytes, blank where a field is not given.
struct PcboardSys {
  char graphics = 'Y';               // offset 11
  std::string port_speed = "38400";  // offset 13, 5 bytes
  std::string connect = "38400";     // offset 18, 5 bytes
  std::string caller = "JOHN DOE";   // offset 84, 25 bytes, blank-padded
  char com_port = '1';               // offset 125
  std::size_t size = 126;

  std::string bytes() const {
    std::string b(126, ' ');
    b.replace(0, 2, "-1");
    b[11] = graphics;
    b.replace(13, 5, (port_speed + "     ").substr(0, 5));
    b.replace(18, 5, (connect + "     ").substr(0, 5));
    b.replace(84, 25, (caller + std::string(25, ' ')).substr(0, 25));
    b[125] = com_port;
    b.resize(size, ' ');
    return b;
  }
};

}  // namespace marlvex::testing
