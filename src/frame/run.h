// The state of one run: the output, the configuration and its tables, the
// command line and its options, the door state. Created by the program and
// passed by reference to every phase.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "frame/output.h"

namespace marlvex::frame {

// The version values of the banner, the tear lines, the PID line and the report.
inline constexpr char kVersionMajor = '1';
inline constexpr char kVersionMinor = '2';
const char* version_suffix();

enum Command : int {
  kUsage = 0,
  kExport = 1,
  kImport = 2,
  kToss = 3,
  kSet = 4,
  kList = 5,
  kStat = 6,
  kCheck = 7,
};

struct Options {
  std::uint16_t strip = 0;
  std::uint16_t force = 0;
  std::uint16_t door = 0;
};

struct DoorState {
  bool ansi = false;
  bool fossil_missing = false;
  std::uint16_t port = 0;
  std::uint16_t speed = 0;
  std::string caller_name;
  std::unique_ptr<host::CallerLine> line;  // the open FOSSIL port; out.caller points at it
};

// DOS packed date and time of the newest netmail-folder message already seen.
struct NetmailStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

constexpr std::size_t kTextBufferSize = 65535;

// What a mail run did beyond the areas' own counts, for its summary line.
struct RunTotals {
  long packets = 0;     // read to their end and deleted
  long set_aside = 0;   // packets that could not be tossed whole
  long duplicates = 0;  // stored in the lost-mail base as duplicates
  long forwarded = 0;   // copies written for other links
  long netmail_exported = 0;  // the netmail conference's messages sent
};

struct Run {
  Output out;
  config::Config cfg;
  std::vector<std::string> args;  // the arguments after the program name, upper case
  Command command = kUsage;
  Options options;
  DoorState door;
  NetmailStamp netmail_stamp;
  RunTotals totals;
};

}  // namespace marlvex::frame
