// crashmail for a link node in a scratch folder: *.MSG areas (its JAM
// reading is broken on 64-bit), a netmail area, a BAD area, an inbound, a
// BinkleyTerm outbound, a folder for its bundles, and the prefs file that
// names them, rewritten before every run. Its exit code is always 0, so a
// run is judged by its log and the files it leaves.
#pragma once

#include <string>
#include <vector>

#include "interop/ftn_message.h"
#include "interop/process.h"

namespace marlvex::interop {

// The Debian archivers crashmail packs and unpacks with, by the names its
// NODE lines use; the same names as Marlvex's COMPRESS types.
extern const std::vector<std::string> kCrashmailPackers;  // "ZIP", "ARC", "ARJ", "LZH"

class Crashmail {
 public:
  // A crashmail whose AKA is address, with its files under root.
  Crashmail(std::string root, std::string address);

  // A NODE line: its packer name, packet password ("" for none) and flags
  // (for example "PACKNETMAIL").
  void node(const std::string& address, const std::string& packer,
            const std::string& packet_password, const std::string& flags = "");
  // An echomail area stored in root/areas/<tag>, exported to these nodes.
  void area(const std::string& tag, const std::vector<std::string>& export_to);
  // A ROUTE line: netmail to pattern goes via the node.
  void route(const std::string& pattern, const std::string& via);
  // Any other prefs line (ALLOWKILLSENT, DUPEMODE IGNORE, ...).
  void option(const std::string& line);
  // The netmail area's folder (default root/netmail).
  void set_netmail_dir(const std::string& dir);
  // The outbound (default root/outbound); its zone-2 folder, as binkd's.
  void set_outbound(const std::string& dir);

  const std::string& address() const { return address_; }
  const std::string& inbound() const { return inbound_; }
  const std::string& outbound() const { return outbound_; }
  const std::string& bundle_dir() const { return bundle_dir_; }
  const std::string& netmail_dir() const { return netmail_dir_; }
  std::string bad_dir() const { return root_ + "/areas/bad"; }
  std::string area_dir(const std::string& tag) const;
  const std::string& prefs_path() const { return prefs_path_; }
  std::string log() const;

  // crashmail SETTINGS prefs TOSS, SCAN, or TOSSDIR dir NOSECURITY; the
  // result holds the log lines of this run after its output.
  ProgramResult toss();
  ProgramResult scan();
  ProgramResult toss_dir(const std::string& dir);

  std::vector<StoredMsg> messages(const std::string& tag) const;
  std::vector<StoredMsg> netmail() const { return read_msg_folder(netmail_dir_); }
  std::vector<StoredMsg> bad() const { return read_msg_folder(bad_dir()); }

 private:
  ProgramResult run(const std::vector<std::string>& command);
  std::string prefs_text() const;

  std::string root_;
  std::string address_;
  std::string inbound_;
  std::string outbound_;
  std::string bundle_dir_;
  std::string netmail_dir_;
  std::string temp_dir_;
  std::string prefs_path_;
  std::string log_path_;
  std::vector<std::string> nodes_;
  std::vector<std::string> areas_;
  std::vector<std::string> routes_;
  std::vector<std::string> options_;
};

// One message for crashwrite. An empty area makes a netmail.
struct CrashwriteMessage {
  std::string from_name = "Link Sysop";
  std::string from_address;
  std::string to_name = "All";
  std::string to_address;
  std::string subject;
  std::string area;
  std::string origin;
  std::string text;  // lines ending with "\n"
  std::string password;
  std::string packet_from;  // packet header addresses, when not the message's
  std::string packet_to;
};

// Writes one packet with crashwrite into dir and returns its path, or ""
// with a test failure. crashwrite names the packet and makes the MSGID from
// the clock's second, so two packets of one second carry the same MSGID
// (which a tosser drops as a duplicate) and the same name: a second call
// for the same folder waits for the next second. Packets for one tosser
// are written into one folder.
std::string crashwrite(const std::string& dir, const CrashwriteMessage& m);

}  // namespace marlvex::interop
