/*
 * Turns the command line and the configuration file into the state in Run, and writes the texts
 * that open and close a run. The arguments must be in upper case before command_code and the
 * option scans compare them. read_configuration has to come before check_settings and the
 * summaries, which read run.cfg, and the door state must be set before show_banner, which also
 * writes to the caller. Bad settings end the program here, before any mail is handled.
 */
#include "frame/startup.h"

#include <cctype>
#include <cstdio>

#include "config/reader.h"
#include "outbound/bso_path.h"
#include "util/format.h"

namespace marlvex::frame {

#ifndef MARLVEX_VERSION_SUFFIX
#define MARLVEX_VERSION_SUFFIX ""
#endif

const char* version_suffix() { return MARLVEX_VERSION_SUFFIX; }

void upper_case_args(std::vector<std::string>& args) {
  // toupper is defined only for unsigned char values and EOF, so a character above 127 must not
  // reach it as a negative number.
  for (auto& a : args)
    for (auto& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

Command command_code(const std::vector<std::string>& args) {
  if (args.empty()) return kUsage;
  const std::string& w = args[0];
  if (w == "EXPORT") return kExport;
  if (w == "IMPORT") return kImport;
  if (w == "TOSS") return kToss;
  // The count includes the command word, so SET needs two more words. With fewer it becomes the
  // usage summary, which takes no run lock.
  if (w == "SET") return args.size() >= 3 ? kSet : kUsage;
  if (w == "LIST") return args.size() >= 2 ? kList : kUsage;
  if (w == "STAT") return kStat;
  if (w == "CHECK") return kCheck;
  return kUsage;
}

Options scan_options(Command code, const std::vector<std::string>& args) {
  Options o;
  if (code > kToss || args.size() < 2) return o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "STRIP") o.strip = 1;
    if (args[i] == "FORCE") o.force = 1;
    if (args[i] == "DOOR") o.door = 1;
  }
  return o;
}

std::vector<std::string> unknown_options(Command code, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  // Unlike scan_options, this leaves out kUsage: without a valid command, the other words are not
  // judged as options.
  if (code < kExport || code > kToss) return words;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] != "STRIP" && args[i] != "FORCE" && args[i] != "DOOR") words.push_back(args[i]);
  return words;
}

std::string start_line(const host::RunStamp& s, const std::vector<std::string>& args) {
  std::string line = util::format("\n\n%s %s, %s (%s)", s.month_day.c_str(), s.year.c_str(),
                                  s.time.c_str(), s.weekday.c_str());
  for (const auto& a : args) {
    line.push_back(' ');
    line += a;
  }
  return line;
}

void read_configuration(Run& run) {
  host::File f = open_file(run.out, config::kConfigFileName, "rt");
  std::string text = host::decode_dos_text(f.read_rest());
  f.close();
  config::ReadResult r = config::read_config_text(text, run.cfg);
  // Set before the result is looked at, so that the error reports below already follow the bell
  // setting.
  run.out.no_bell = run.cfg.no_bell;
  if (!r.ok) {
    // fatal_error adds the system's text for errno, so nothing that changes errno may come between
    // the reader and this call.
    if (r.error.system_error) fatal_error(run.out, r.error.text);
    std::string prefix = config::error_prefix(r.error.line);
    log_new_line(run.out);
    // Standard output is emptied first, so that the prefix on standard error appears after the
    // text printed earlier.
    std::fflush(stdout);
    std::fputs(prefix.c_str(), stderr);
    log_write(run.out, prefix);
    report_error(run.out, r.error.text);
    for (const auto& h : r.error.help_lines) run.out.console.write(h);
    end_program(run.out, 1);
  }
  // Warnings go out as notices, which leave the error count alone and so do not change the exit
  // code of a normal end.
  for (const auto& w : r.warnings) report_notice(run.out, w);
}

void check_settings(Run& run) {
  constexpr std::size_t kMaxAttachFolder = 59;
  const bool bundles = run.command == kExport || run.command == kToss;
  // A folder of exactly 59 characters passes and one of 60 is refused. IMPORT skips both checks.
  if (bundles && run.cfg.interface == config::Interface::kFrontDoor &&
      run.cfg.packet.size() > kMaxAttachFolder) {
    report_error(run.out, util::format("ERROR: PACKET directory %s is longer than %zu characters, "
                                       "too long for FrontDoor file attaches!",
                                       run.cfg.packet.c_str(), kMaxAttachFolder));
    end_program(run.out, 1);
  }
  if (!bundles || run.cfg.interface != config::Interface::kBinkley) return;
  for (const config::NodeEntry& node : run.cfg.nodes) {
    // Only a zone that is too large stops the run; other results of bso_names are passed over
    // here. The first such node ends the program, so later ones are not reported.
    if (outbound::bso_names(run.cfg.origin.zone, node.address).error !=
        outbound::PlaceError::kZoneTooLarge)
      continue;
    report_error(run.out,
                 util::format("ERROR: Node %s is in zone %d, above 4095, which the "
                              "outbound's zone folders cannot name!",
                              config::address_text(node.address).c_str(), node.address.zone));
    end_program(run.out, 1);
  }
}

void show_banner(Run& run) {
  std::string version =
      util::format("\r\nMarlvex %c.%c %s", kVersionMajor, kVersionMinor, version_suffix());
  static constexpr const char kBanner[] = " - Fido to PCBoard mail converter";
  run.out.console.high_intensity(true);
  run.out.console.write(version);
  run.out.console.high_intensity(false);
  if (run.out.door_mode) {
    std::string to_caller;
    // The escape sequences for bold and reset go only to a caller whose terminal takes ANSI;
    // others get the same text plain.
    if (run.door.ansi) to_caller += "\x1b[1m";
    to_caller += version;
    if (run.door.ansi) to_caller += "\x1b[0m";
    to_caller += kBanner;
    to_caller += "\r";
    send_to_caller(run.out, to_caller);
  }
  run.out.console.write(kBanner);
  run.out.console.write("\r\n");
  run.out.console.write("PCBoard conferences and FidoNet packets, on Linux\n");
}

void print_summary(Run& run) {
  const config::FtnAddress& o = run.cfg.origin;
  if (o.point != 0)
    print(run.out, "ORIGIN %d:%d/%d.%d\n", o.zone, o.net, o.node, o.point);
  else
    print(run.out, "ORIGIN %d:%d/%d\n", o.zone, o.net, o.node);
  print(run.out, "Areas: %d\n", run.cfg.area_count);
  print(run.out, "Nodes: %d\n", run.cfg.node_count());
  print(run.out, "AKAs : %d\n", run.cfg.aka_count());
}

void print_run_summary(Run& run) {
  long stored = 0;
  long exported = run.totals.netmail_exported;
  // The conferences and the netmail base; the lost-mail base holds the
  // duplicates and the mail of no area.
  for (int i = 0; i <= run.cfg.area_count && i < static_cast<int>(run.cfg.areas.size()); ++i) {
    // The loop runs up to and including index area_count, and its size test keeps it inside a
    // shorter table.
    stored += run.cfg.areas[i].imported_this_run;
    exported += run.cfg.areas[i].exported_this_run;
  }
  long lost = 0;
  // Duplicates are stored in the lost-mail base too, so they are taken off its count: 7 stored
  // with 3 duplicates gives 4 lost. Without an entry after area_count the figure stays 0.
  if (run.cfg.area_count + 1 < static_cast<int>(run.cfg.areas.size()))
    lost = run.cfg.lost_mail_area().imported_this_run - run.totals.duplicates;
  if (lost < 0) lost = 0;
  const std::string line = util::format(
      "Summary: %ld packets, %ld stored, %ld duplicates, %ld lost, %ld forwarded, %ld exported, "
      "%ld set aside",
      run.totals.packets, stored, run.totals.duplicates, lost, run.totals.forwarded, exported,
      run.totals.set_aside);
  print(run.out, "%s\n", line.c_str());
  log_new_line(run.out);
  log_write(run.out, line);
}

void log_normal_exit(Run& run) {
  host::RunStamp s = host::run_stamp(host::now());
  // The closing text starts with a bare line feed, so the caller's cursor is first sent back to
  // the left edge.
  if (run.out.door_mode) send_byte(run.out, '\r');
  log_write(run.out, util::format("\n%s %s, %s (%s) Normal exit", s.month_day.c_str(),
                                  s.year.c_str(), s.time.c_str(), s.weekday.c_str()));
  // Tested again because log_write turns door mode off when sending to the caller fails.
  if (run.out.door_mode) send_to_caller(run.out, "\n\r\n\r");
}

}  // namespace marlvex::frame
