// The scratch installations of the benchmarks: a marlvex system 2:280/5 fed
// by its uplink 2:280/4 with three downlinks, a marlvex system whose
// conferences hold new messages for the three links, and crashmail set up
// with *.MSG areas for the same feed.
#pragma once

#include <string>

namespace marlvex::bench {

struct Setup {
  int areas = 20;
  int dupe_check = 1000;   // DUPE_CHECK of the marlvex systems
  std::string packer;      // the ZIP program of the marlvex systems; empty: the default
  bool dupe_areas = true;  // the areas with an odd number check duplicates
};

// Everything below `dir` is made anew: folders, empty bases (areas with an
// odd number have duplicate checking unless dupe_areas is off), MARLVEX.CFG.
// The feed's areas are carried by the uplink and by the three downlinks.
bool make_import_install(const std::string& dir, const Setup& s);
// The folder the import installation tosses packets from.
std::string import_work_dir(const std::string& dir);

// The export installation: MARLVEX.CFG and the folders; the bases (b/NN/MSGS)
// are written by the caller. reset_export_install removes what a run left
// (packets, bundles, flow files, pointers) so the next run finds the same
// messages new.
bool make_export_install(const std::string& dir, const Setup& s);
// Writes the export installation's MARLVEX.CFG again (for another packer).
bool write_export_config(const std::string& dir, const Setup& s);
std::string export_base_path(const std::string& dir, int area);
void reset_export_install(const std::string& dir);

// Which links crashmail's areas are exported to: the uplink alone (TOSS into
// the areas), the uplink and the three downlinks (TOSS, forwarding), or the
// three downlinks alone (SCAN of local messages, as the export installation).
enum class CrashmailLinks { kUplink, kForward, kDownlinks };

// crashmail with *.MSG areas for the feed's tags and those links. An area
// checks duplicates only where the marlvex systems' area does (IGNOREDUPES
// on the others). zip_level 0 packs with zip's own default level, else with
// zip -<level>.
bool make_crashmail_install(const std::string& dir, const Setup& s, CrashmailLinks links,
                            int zip_level = 0);
std::string crashmail_inbound(const std::string& dir);
// The *.MSG area folder of an area (0 up).
std::string crashmail_area_dir(const std::string& dir, int area);
// The *.MSG files of the area folders and of the bad area.
int crashmail_stored(const std::string& dir, const Setup& s, int* bad);
// The messages of the area folders that crashmail marked Sent.
int crashmail_sent(const std::string& dir, const Setup& s);
// The bundles and flow files in crashmail's outbound.
int crashmail_outbound_files(const std::string& dir);

// The number of messages stored by a marlvex import: the active counts of
// the area bases and of the lost-mail base.
int marlvex_stored(const std::string& dir, const Setup& s, int* lost);

}  // namespace marlvex::bench
