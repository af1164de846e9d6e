/*
 * Writes a configuration for binkd, starts it as a child program and judges the result from its
 * log. Links, ftrans pairs and folders are kept in the object; listen() and poll() write the whole
 * configuration from them just before binkd starts, so settings belong before those calls. Both
 * note the size of the shared log first and look only at the text after it, which keeps earlier
 * sessions out of the result.
 */
#include "interop/binkd.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "interop/ftn_address.h"
#include "support/run_binary.h"

namespace marlvex::interop {

namespace fs = std::filesystem;

namespace {

// binkd's quoted strings take a backslash as an escape character.
std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') q.push_back('\\');
    q.push_back(c);
  }
  return q + "\"";
}

std::string strip_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Binds can race with another test taking the port between our probe and
// binkd's bind; a few fresh ports settle it.
constexpr int kListenAttempts = 5;

}  // namespace

// Both marks must stand on one line, so an OK elsewhere in the log does not count; an empty log
// gives false.
bool BinkdSession::ok() const {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" done (") != std::string::npos && line.find(", OK,") != std::string::npos)
      return true;
  return false;
}

Binkd::Binkd(std::string root, std::string address, std::string outbound)
    : root_(std::move(root)), address_(std::move(address)) {
  // The parameter root is already moved from here, so only root_ may be used.
  outbound_ = strip_slash(outbound.empty() ? root_ + "/outbound" : outbound);
  inbound_ = root_ + "/inbound";
  insecure_inbound_ = root_ + "/inbound.insecure";
  config_path_ = root_ + "/binkd.cfg";
  log_path_ = root_ + "/binkd.log";
  for (const auto& d : {root_, outbound_, inbound_, insecure_inbound_}) fs::create_directories(d);
}

void Binkd::link(const std::string& address, const std::string& password, std::uint16_t port) {
  links_.push_back({address, password, port});
}

void Binkd::set_inbound(const std::string& dir) {
  inbound_ = strip_slash(dir);
  fs::create_directories(inbound_);
}

void Binkd::ftrans(const std::string& from, const std::string& to) {
  ftrans_.emplace_back(from, to);
}

std::string Binkd::log() const { return file_text(log_path_); }

std::string Binkd::config_text() const {
  std::ostringstream c;
  c << "domain fidonet " << outbound_ << " 2\n"
    << "address " << address_ << "@fidonet\n"
    << "sysname \"Test system " << address_ << "\"\n"
    << "sysop \"Test Sysop\"\n"
    << "location \"Loopback\"\n"
    << "nodeinfo TCP,BINKP\n"
    << "log " << log_path_ << "\n"
    << "loglevel 5\n"
    << "conlog 0\n"
    << "inbound " << inbound_ << "\n"
    << "inbound-nonsecure " << insecure_inbound_ << "\n"
    << "timeout 10s\n"
    << "connect-timeout 5s\n";
  // port_ stays 0 until listen() picks one, so an instance that only polls gets no listen line.
  if (port_ != 0) c << "listen 127.0.0.1:" << port_ << "\n";
  for (const auto& [from, to] : ftrans_)
    c << "ftrans " << quoted(from) << " " << quoted(to) << "\n";
  for (const auto& l : links_) {
    c << "node " << l.address << "@fidonet ";
    // A missing port or password still fills its place with "-", so the fields after it keep their
    // position.
    if (l.port != 0)
      c << "127.0.0.1:" << l.port;
    else
      c << "-";
    c << " " << (l.password.empty() ? "-" : l.password) << "\n";
  }
  return c.str();
}

void Binkd::write_config() const { testing::write_bytes(config_path_, config_text()); }

::testing::AssertionResult Binkd::listen() {
  const std::string binkd = find_program("binkd");
  if (binkd.empty()) return peers_installed({"binkd"});
  std::string reasons;
  for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
    port_ = free_loopback_port();
    if (port_ == 0) return ::testing::AssertionFailure() << "no free port on 127.0.0.1";
    write_config();
    const std::size_t from = log().size();
    std::string error;
    if (!server_.start(binkd, {"-q", "-s", config_path_}, root_, root_ + "/binkd.out", &error))
      return ::testing::AssertionFailure() << error;
    // The wait also ends when binkd has exited, for instance because the port was taken, so the
    // next attempt need not sit out the time limit.
    const std::string ready = "listen on 127.0.0.1:" + std::to_string(port_);
    bool listening = false;
    wait_until([&] {
      listening = log().find(ready, from) != std::string::npos;
      return listening || !server_.running();
    });
    if (listening) return ::testing::AssertionSuccess();
    reasons += log().substr(from);
    server_.stop();
  }
  return ::testing::AssertionFailure() << "binkd for " << address_ << " does not listen:\n"
                                       << reasons << file_text(root_ + "/binkd.out");
}

BinkdSession Binkd::poll(const std::string& link_address) {
  BinkdSession s;
  const std::string binkd = find_program("binkd");
  if (binkd.empty()) {
    s.failure = "binkd is not installed";
    return s;
  }
  write_config();
  const std::size_t from = log().size();
  ProgramResult r = run_to_end(binkd, {"-q", "-p", "-P", link_address, config_path_}, root_);
  s.exit_code = r.exit_code;
  // The program's output is kept only when the run itself failed; a session that failed shows in
  // s.log, through ok().
  s.failure = r.failure.empty() ? "" : r.failure + "\n" + r.output;
  // substr throws when its start lies past the end, so the start is capped in case the log is now
  // shorter.
  s.log = log().substr(std::min(from, log().size()));
  return s;
}

void Binkd::stop() { server_.stop(); }

std::string flow_file_name(const std::string& address, const std::string& extension) {
  FtnAddress a = parse_address(address);
  char name[16];
  // 2:280/2 gives "01180002." since 280 is 118 in hexadecimal; these nine characters and the
  // closing null fit in name.
  std::snprintf(name, sizeof name, "%04x%04x.", a.net, a.node);
  return name + extension;
}

}  // namespace marlvex::interop
