/*
 * Runs crashmail with a configuration built from the calls made on the object, and crashwrite to
 * make single packets. The setters store configuration lines and folders; each command goes
 * through run(), which writes the preferences file anew, so settings may change between commands.
 * crashwrite() stands apart from the class: it uses none of its settings and remembers only the
 * time of the last packet per folder.
 */
#include "interop/crashmail.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/run_binary.h"

namespace marlvex::interop {

namespace fs = std::filesystem;

// node() does not check its packer name, so a name here needs a PACKER line of the same name in
// kPackerLines.
const std::vector<std::string> kCrashmailPackers = {"ZIP", "ARC", "ARJ", "LZH"};

namespace {

// PACKER name, pack command, unpack command (run in TEMPDIR), and the bytes
// that recognise a bundle of the type.
constexpr const char kPackerLines[] =
    "PACKER \"ZIP\" \"zip -j -q %a %f\" \"unzip -j -o -q %a\" \"PK\"\n"
    "PACKER \"ARC\" \"arc a %a %f\" \"arc x %a\" \"$1A\"\n"
    "PACKER \"ARJ\" \"arj a -e -y %a %f\" \"arj e -y %a\" \"$60$EA\"\n"
    "PACKER \"LZH\" \"lha a %a %f\" \"lha e %a\" \"?\?-lh?-\"\n";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Escapes nothing, so s must not contain a double quote itself.
std::string q(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

Crashmail::Crashmail(std::string root, std::string address)
    : root_(std::move(root)), address_(std::move(address)) {
  inbound_ = root_ + "/inbound";
  outbound_ = root_ + "/outbound";
  bundle_dir_ = root_ + "/bundles";
  netmail_dir_ = root_ + "/netmail";
  temp_dir_ = root_ + "/temp";
  prefs_path_ = root_ + "/crashmail.prefs";
  log_path_ = root_ + "/crashmail.log";
  for (const auto& d : {inbound_, outbound_, bundle_dir_, netmail_dir_, temp_dir_, bad_dir()})
    fs::create_directories(d);
}

// An empty packer or password is still written, as "", which keeps the fields in place; flags go
// in unquoted.
void Crashmail::node(const std::string& address, const std::string& packer,
                     const std::string& packet_password, const std::string& flags) {
  nodes_.push_back("NODE " + address + " " + q(packer) + " " + q(packet_password) +
                   (flags.empty() ? "" : " " + flags));
}

// An area TEST exported to 2:280/1 is stored as two lines, AREA and then EXPORT; with no links the
// EXPORT line is left out. Entries end in their own line break, unlike those in nodes_ and
// routes_, and prefs_text() relies on that.
void Crashmail::area(const std::string& tag, const std::vector<std::string>& export_to) {
  fs::create_directories(area_dir(tag));
  std::string a = "AREA " + q(tag) + " " + address_ + " MSG " + q(area_dir(tag)) + "\n";
  if (!export_to.empty()) {
    a += "EXPORT";
    for (const auto& n : export_to) a += " " + n;
    a += "\n";
  }
  areas_.push_back(a);
}

void Crashmail::route(const std::string& pattern, const std::string& via) {
  routes_.push_back("ROUTE " + q(pattern) + " " + q(via) + " " + address_);
}

void Crashmail::option(const std::string& line) { options_.push_back(line); }

void Crashmail::set_netmail_dir(const std::string& dir) {
  netmail_dir_ = dir;
  fs::create_directories(dir);
}

void Crashmail::set_outbound(const std::string& dir) {
  outbound_ = dir;
  while (outbound_.size() > 1 && outbound_.back() == '/') outbound_.pop_back();
  fs::create_directories(outbound_);
}

// Tags that differ only in case share one folder.
std::string Crashmail::area_dir(const std::string& tag) const {
  return root_ + "/areas/" + lower(tag);
}

std::string Crashmail::log() const { return file_text(log_path_); }

std::string Crashmail::prefs_text() const {
  std::ostringstream p;
  p << "SYSOP \"Link Sysop\"\n"
    << "LOGFILE " << q(log_path_) << "\n"
    << "LOGLEVEL 5\n"
    << "DUPEFILE " << q(root_ + "/crashmail.dupes") << " 200\n"
    << "DUPEMODE BAD\n"
    << "DEFAULTZONE 2\n"
    << "INBOUND " << q(inbound_) << "\n"
    << "OUTBOUND " << q(outbound_) << "\n"
    << "TEMPDIR " << q(temp_dir_) << "\n"
    << "CREATEPKTDIR " << q(temp_dir_) << "\n"
    << "PACKETDIR " << q(bundle_dir_) << "\n"
    << "STATSFILE " << q(root_ + "/crashmail.stats")
    << "\n"
    // SEEN-BY lines stay in the stored messages, where the tests read them.
    << "IMPORTSEENBY\n";
  for (const auto& o : options_) p << o << "\n";
  p << kPackerLines << "AKA " << address_ << "\nDOMAIN \"FidoNet\"\n";
  for (const auto& n : nodes_) p << n << "\n";
  for (const auto& r : routes_) p << r << "\n";
  p << "NETMAIL \"NETMAIL\" " << address_ << " MSG " << q(netmail_dir_) << "\n"
    << "AREA \"BAD\" " << address_ << " MSG " << q(bad_dir()) << "\n";
  for (const auto& a : areas_) p << a;
  return p.str();
}

ProgramResult Crashmail::run(const std::vector<std::string>& command) {
  const std::string crashmail = find_program("crashmail");
  if (crashmail.empty()) {
    ProgramResult r;
    r.failure = "crashmail is not installed";
    return r;
  }
  testing::write_bytes(prefs_path_, prefs_text());
  const std::size_t from = log().size();
  std::vector<std::string> args{"SETTINGS", prefs_path_};
  args.insert(args.end(), command.begin(), command.end());
  ProgramResult r = run_to_end(crashmail, args, root_);
  const std::string log_now = log();
  // Only log text added by this run is appended; the cap keeps substr from throwing if the log has
  // become shorter.
  r.output += "\n[crashmail log]\n" + log_now.substr(std::min(from, log_now.size()));
  return r;
}

ProgramResult Crashmail::toss() { return run({"TOSS"}); }
ProgramResult Crashmail::scan() { return run({"SCAN"}); }
ProgramResult Crashmail::toss_dir(const std::string& dir) {
  return run({"TOSSDIR", dir, "NOSECURITY"});
}

std::vector<StoredMsg> Crashmail::messages(const std::string& tag) const {
  return read_msg_folder(area_dir(tag));
}

// Returns the path of the new packet in dir, or an empty string after recording a test failure.
std::string crashwrite(const std::string& dir, const CrashwriteMessage& m) {
  // The second of the last packet written into each folder.
  static std::map<std::string, std::time_t> last_second;
  const std::string program = find_program("crashwrite");
  if (program.empty()) {
    ADD_FAILURE() << peers_installed({"crashwrite"}).message();
    return "";
  }
  // A folder not seen before yields 0, so its first packet does not wait. Later ones wait, for two
  // seconds at most, until the clock leaves the last second: an earlier packet of the same name
  // would be replaced by the rename below.
  const std::time_t last = last_second[dir];
  wait_until([last] { return std::time(nullptr) != last; }, milliseconds{2000});

  // The work folder lies inside dir so that the rename stays on one file system, and the packet
  // appears directly in dir only once crashwrite has ended. mkdtemp replaces the X's in place.
  std::string tmpl = dir + "/.crashwrite-XXXXXX";
  fs::create_directories(dir);
  if (!::mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "cannot make a folder in " << dir;
    return "";
  }
  const std::string work = tmpl;
  testing::write_bytes(work + "/text.txt", m.text);
  std::vector<std::string> args{"DIR",     work,      "FROMNAME", m.from_name, "TONAME",
                                m.to_name, "SUBJECT", m.subject,  "TEXT",      work + "/text.txt"};
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    args.emplace_back(key);
    args.push_back(value);
  };
  add("FROMADDR", m.from_address);
  add("TOADDR", m.to_address);
  add("AREA", m.area);
  add("ORIGIN", m.origin);
  add("PASSWORD", m.password);
  add("PKTFROMADDR", m.packet_from);
  add("PKTTOADDR", m.packet_to);
  ProgramResult r = run_to_end(program, args, work);
  // Taken after the run, so the second noted is not earlier than the one in which the packet was
  // written.
  last_second[dir] = std::time(nullptr);

  std::string packet;
  // Accepts .PKT as well as .pkt; if there were several, the last one listed would be taken.
  for (const auto& name : file_names(work))
    if (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".pkt") packet = name;
  std::string path;
  if (r.exit_code != 0 || packet.empty()) {
    ADD_FAILURE() << "crashwrite wrote no packet (exit code " << r.exit_code << ")\n"
                  << r.failure << r.output;
  } else {
    path = dir + "/" + packet;
    fs::rename(work + "/" + packet, path);
  }
  // A good packet has been moved out by now; the error code keeps a failed clean-up from throwing.
  std::error_code ec;
  fs::remove_all(work, ec);
  return path;
}

}  // namespace marlvex::interop
