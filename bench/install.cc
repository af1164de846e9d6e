/*
 * Builds throwaway marlvex and crashmail installations under a given folder and counts what a run
 * leaves in them. Each make function wipes the folder first, then creates the directories and
 * writes the configuration last. The marlvex variants share common_config and differ in their NODE
 * lines and in who creates the area bases. Public functions that take an area count from 0, while
 * folder names and marlvex area numbers count from 1, so the conversions here must stay in step
 * with area_tag.
 */
#include "install.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "bases.h"
#include "feed.h"

namespace marlvex::bench {

namespace fs = std::filesystem;

namespace {

std::string two_digits(int n) {
  char s[16];
  std::snprintf(s, sizeof s, "%02d", n);
  return s;
}

std::string address(const Address& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

// Gives "1,2,3" for three areas and an empty string for none.
std::string area_numbers(int areas) {
  std::string list;
  for (int a = 1; a <= areas; ++a) {
    if (a > 1) list += ',';
    list += std::to_string(a);
  }
  return list;
}

// Deletes everything below dir. create_directories returns true only when it made a folder, so an
// old one that could not be removed counts as a failure and is not reused.
bool fresh_dir(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  return fs::create_directories(dir, ec);
}

// A file that cannot be opened leaves the stream failed, so the text goes nowhere and the result
// is false.
bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The lines every marlvex installation has; the directories all under dir.
std::string common_config(const std::string& dir, const Setup& s) {
  std::string c = "ORIGIN " + address(kBenchSystem) +
                  "\nSYSOP Bench Sysop\nTAG Marlvex benchmark system\nINTERFACE BINKLEY\n"
                  "FILE " +
                  dir + "/in\nWORK " + dir + "/work\nBAD " + dir + "/bad\nPACKET " + dir +
                  "/out\nNET_MAIL " + dir + "/net\nLOST_MAIL " + dir + "/lost\n" + "DUPE_CHECK " +
                  std::to_string(s.dupe_check) + "\nMAX_MSGS 9999\n";
  // Without a packer the line is left out and marlvex uses its default.
  if (!s.packer.empty()) c += "ZIP " + s.packer + "\n";
  // Area 1 becomes tag BENCH.AREA.01 in folder b/01, with DUPE when dupe_areas is on; area 2 goes
  // to b/02 without it.
  for (int a = 1; a <= s.areas; ++a)
    c += "AREA " + std::to_string(a) + " " + area_tag(a - 1) + " " + dir + "/b/" + two_digits(a) +
         (s.dupe_areas && a % 2 == 1 ? " DUPE" : "") + "\n";
  return c;
}

// Makes the area folders but no bases in them: the import installation adds empty ones, and the
// export installation leaves them to the caller. Only the netmail and lost-mail bases are created
// here.
bool make_marlvex_dirs(const std::string& dir, const Setup& s) {
  if (!fresh_dir(dir)) return false;
  // These calls take no error_code, so a failure is thrown as filesystem_error, unlike the false
  // from fresh_dir and create_empty_base.
  for (const char* d : {"in", "work", "bad", "out", "net", "lost"})
    fs::create_directories(dir + "/" + d);
  for (int a = 1; a <= s.areas; ++a) fs::create_directories(dir + "/b/" + two_digits(a));
  return create_empty_base(dir + "/net/MATRIX") && create_empty_base(dir + "/lost/LOST");
}

// Counts only the lower-case extension .msg; a folder that cannot be opened gives 0.
int count_msg_files(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".msg") ++n;
  return n;
}

}  // namespace

std::string import_work_dir(const std::string& dir) { return dir + "/work"; }

bool make_import_install(const std::string& dir, const Setup& s) {
  if (!make_marlvex_dirs(dir, s)) return false;
  // Each base must sit at the path marlvex_stored reads later, b/NN/MSGS.
  for (int a = 1; a <= s.areas; ++a)
    if (!create_empty_base(dir + "/b/" + two_digits(a) + "/MSGS")) return false;
  std::string c = common_config(dir, s);
  // The uplink's NODE line is what sets this configuration apart from the export one, which lists
  // only the downlinks.
  c += "NODE " + address(kUplink) + " " + area_numbers(s.areas) + "\nCOMPRESS ZIP\n";
  for (const Address& link : kDownlinks)
    c += "NODE " + address(link) + " " + area_numbers(s.areas) + "\nCOMPRESS ZIP\n";
  return write_text(dir + "/MARLVEX.CFG", c);
}

// The directories have to come first, since making them wipes dir and would take the configuration
// with it.
bool make_export_install(const std::string& dir, const Setup& s) {
  return make_marlvex_dirs(dir, s) && write_export_config(dir, s);
}

// Replaces only MARLVEX.CFG; the bases and their messages stay, so the packer can be changed
// without writing them again.
bool write_export_config(const std::string& dir, const Setup& s) {
  std::string c = common_config(dir, s);
  for (const Address& link : kDownlinks)
    c += "NODE " + address(link) + " " + area_numbers(s.areas) + "\nCOMPRESS ZIP\n";
  return write_text(dir + "/MARLVEX.CFG", c);
}

// Area 0 is found at b/01/MSGS.
std::string export_base_path(const std::string& dir, int area) {
  return dir + "/b/" + two_digits(area + 1) + "/MSGS";
}

// out and work are made again empty because the configuration names them. The area bases and
// MARLVEX.CFG are left alone, and errors are ignored, so files a run never wrote do no harm.
void reset_export_install(const std::string& dir) {
  std::error_code ec;
  for (const char* d : {"out", "work"}) {
    fs::remove_all(dir + "/" + d, ec);
    fs::create_directories(dir + "/" + d, ec);
  }
  for (const char* f : {"MARLVEX.CNF", "MARLVEX.LOG", "MARLVEX.STA"}) fs::remove(dir + "/" + f, ec);
}

std::string crashmail_inbound(const std::string& dir) { return dir + "/in"; }

std::string crashmail_area_dir(const std::string& dir, int area) {
  return dir + "/msg/" + two_digits(area + 1);
}

bool make_crashmail_install(const std::string& dir, const Setup& s, CrashmailLinks links,
                            int zip_level) {
  if (!fresh_dir(dir)) return false;
  for (const char* d : {"in", "out", "tmp", "pkt", "msg/bad", "msg/netmail"})
    fs::create_directories(dir + "/" + d);
  // Each flag is off for just one value, so kForward turns both on.
  const bool uplink = links != CrashmailLinks::kDownlinks;
  const bool downlinks = links != CrashmailLinks::kUplink;
  // Level 6 gives "zip -6 -q -j %a %f"; 0 leaves the digit out. The % marks stay in the text for
  // crashmail to fill in.
  const std::string zip =
      zip_level > 0 ? "zip -" + std::to_string(zip_level) + " -q -j %a %f" : "zip -q -j %a %f";
  std::string q = "\"";
  // address() gives no point number, so .0 is added to each address here: the bench system becomes
  // 2:280/5.0.
  std::string c = "SYSOP \"Bench Sysop\"\nLOGFILE " + q + dir + "/crashmail.log" + q +
                  "\nLOGLEVEL 1\nDUPEFILE " + q + dir + "/dupes" + q +
                  " 200000\n"
                  "DUPEMODE BAD\nLOOPMODE IGNORE\nDEFAULTZONE 2\n" +
                  "INBOUND " + q + dir + "/in" + q + "\nOUTBOUND " + q + dir + "/out" + q +
                  "\nTEMPDIR " + q + dir + "/tmp" + q + "\nCREATEPKTDIR " + q + dir + "/tmp" + q +
                  "\nPACKETDIR " + q + dir + "/pkt" + q + "\nMAXPKTSIZE 0\nMAXBUNDLESIZE 0\n" +
                  "PACKER \"ZIP\" \"" + zip + "\" \"unzip -q -j %a\" \"PK\"\n" + "AKA " +
                  address(kBenchSystem) + ".0\nDOMAIN \"fidonet\"\n";
  if (uplink) c += "NODE " + address(kUplink) + ".0 \"ZIP\" \"\"\n";
  if (downlinks)
    for (const Address& link : kDownlinks) c += "NODE " + address(link) + ".0 \"ZIP\" \"\"\n";
  c += "NETMAIL \"NETMAIL\" " + address(kBenchSystem) + ".0 MSG " + q + dir + "/msg/netmail" + q +
       "\nAREA \"BAD\" " + address(kBenchSystem) + ".0 MSG " + q + dir + "/msg/bad" + q + "\n";
  for (int a = 0; a < s.areas; ++a) {
    // The same helper gives the path to the counting functions, so both sides agree on the folder.
    std::string folder = crashmail_area_dir(dir, a);
    fs::create_directories(folder);
    c += "AREA " + q + area_tag(a) + q + " " + address(kBenchSystem) + ".0 MSG " + q + folder + q +
         "\nEXPORT";
    std::vector<Address> exports;
    if (uplink) exports.push_back(kUplink);
    if (downlinks) exports.insert(exports.end(), std::begin(kDownlinks), std::end(kDownlinks));
    // For kForward the line reads EXPORT 2:280/4.0 2:280/6.0 2:280/7.0 2:281/8.0.
    for (const Address& link : exports) {
      c += ' ';
      c += address(link) + ".0";
    }
    c += "\n";
    // The marlvex area number is a + 1; the odd ones check duplicates there.
    const bool dupe = s.dupe_areas && (a + 1) % 2 == 1;
    // With dupe_areas on, indexes 1, 3, 5 and so on get this line; with it off, all areas do.
    if (!dupe) c += "IGNOREDUPES\n";
  }
  return write_text(dir + "/prefs", c);
}

// The bad messages are not part of the result, so a caller checking the whole feed has to add
// them; bad may be null.
int crashmail_stored(const std::string& dir, const Setup& s, int* bad) {
  int n = 0;
  for (int a = 0; a < s.areas; ++a) n += count_msg_files(crashmail_area_dir(dir, a));
  if (bad != nullptr) *bad = count_msg_files(dir + "/msg/bad");
  return n;
}

int crashmail_sent(const std::string& dir, const Setup& s) {
  int n = 0;
  for (int a = 0; a < s.areas; ++a) n += sent_messages(crashmail_area_dir(dir, a));
  return n;
}

// Looks only at the top level of out; subfolders are neither counted nor entered.
int crashmail_outbound_files(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir + "/out", ec))
    if (e.is_regular_file()) ++n;
  return n;
}

// Loops from 1 because it builds the folder names directly, without the step from 0 that
// crashmail_area_dir makes. The lost messages are reported apart from the sum, and lost may be
// null.
int marlvex_stored(const std::string& dir, const Setup& s, int* lost) {
  int n = 0;
  for (int a = 1; a <= s.areas; ++a) n += active_messages(dir + "/b/" + two_digits(a) + "/MSGS");
  if (lost != nullptr) *lost = active_messages(dir + "/lost/LOST");
  return n;
}

}  // namespace marlvex::bench
