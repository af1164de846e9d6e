// binkd for one FidoNet system in a scratch folder: its configuration, a
// BinkleyTerm-style outbound (the folder of its default zone 2), the
// inbound for password-protected sessions and the one for the others.
// It listens on 127.0.0.1 only, on a port found free, and calls out once
// per poll (binkd -p -P ADDR makes one session and exits).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interop/process.h"

namespace marlvex::interop {

// What one poll did. binkd's exit code is 0 even when the session failed,
// so a session is judged by the lines it logged.
struct BinkdSession {
  int exit_code = -1;
  std::string log;      // the log lines written during this poll
  std::string failure;  // binkd could not be run, or did not end in time

  // The log's closing line of the session says OK.
  bool ok() const;
};

class Binkd {
 public:
  // A binkd for address (such as "2:280/1") with its files under root. The
  // outbound defaults to root/outbound; another folder may be given (the
  // PACKET folder of a Marlvex installation, the outbound of a crashmail).
  Binkd(std::string root, std::string address, std::string outbound = "");
  ~Binkd() { stop(); }
  Binkd(const Binkd&) = delete;
  Binkd& operator=(const Binkd&) = delete;

  // A link: the session password ("" for none) and the port on 127.0.0.1
  // where it listens (0: it only calls us).
  void link(const std::string& address, const std::string& password, std::uint16_t port = 0);
  // Received files go here instead of root/inbound (a tosser's inbound,
  // Marlvex's FILE folder).
  void set_inbound(const std::string& dir);
  // An ftrans line: flow-file paths beginning with from are read with to in
  // its place. Backslashes are written doubled, as binkd's strings want.
  void ftrans(const std::string& from, const std::string& to);

  const std::string& address() const { return address_; }
  const std::string& outbound() const { return outbound_; }
  const std::string& inbound() const { return inbound_; }
  const std::string& insecure_inbound() const { return insecure_inbound_; }
  const std::string& config_path() const { return config_path_; }
  std::uint16_t port() const { return port_; }
  std::string log() const;

  // Starts the server; succeeds once its log says it listens.
  ::testing::AssertionResult listen();
  // Calls the link once and returns when binkd has ended.
  BinkdSession poll(const std::string& link_address);
  // Ends the server, if it runs, and waits for it.
  void stop();

 private:
  struct Link {
    std::string address;
    std::string password;
    std::uint16_t port;
  };
  std::string config_text() const;
  void write_config() const;

  std::string root_;
  std::string address_;
  std::string outbound_;
  std::string inbound_;
  std::string insecure_inbound_;
  std::string config_path_;
  std::string log_path_;
  std::vector<Link> links_;
  std::vector<std::pair<std::string, std::string>> ftrans_;
  std::uint16_t port_ = 0;
  Child server_;
};

// The flow-file name of a node in a BinkleyTerm outbound: net and node as
// eight lower-case hexadecimal digits, then the extension as given. Marlvex
// writes its flow files in lower case ("flo", "hlo", ...); binkd also reads
// upper-case ones ("FLO"), as DOS tools leave them.
std::string flow_file_name(const std::string& address, const std::string& extension);

}  // namespace marlvex::interop
