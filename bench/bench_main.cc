// marlvex_bench: generates the feeds and bases, runs IMPORT, TOSS and EXPORT
// of the real binary against a plain copy and crashmail on the same packet,
// and prints one table with the rates, the peak memory and the targets.
//
//   marlvex_bench --marlvex PATH --adapters DIR [--messages N] [--areas N]
//                 [--repeat N] [--large] [--no-crashmail] [--profile DIR]
//                 [--store-packer PATH] [--dupe-check N] [--bundle-packets N]
//                 [--scratch DIR] [--keep]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bases.h"
#include "bundles.h"
#include "child.h"
#include "feed.h"
#include "install.h"

namespace marlvex::bench {
namespace {

namespace fs = std::filesystem;

// In KB, like the measured peaks; a peak must stay below it.
constexpr long kMemoryTargetKb = 4 * 1024;
// A ratio of rates: 8000 msg/s against 2000 just meets it.
constexpr double kCrashmailTarget = 4.0;
// TOSS and EXPORT against crashmail with its zip at the level of the PKZIP
// adapter: the gain must not come from the compression level alone.
constexpr double kSameLevelTarget = 2.0;
// The deflate level the PKZIP adapter packs with by default (adapters/PKZIP).
constexpr int kAdapterZipLevel = 1;
// An upper bound on time, not a rate: with a copy of 0.05 s the import may take 0.5 s.
constexpr double kCopyTarget = 10.0;
// Also an upper bound on time, interleaved feed over grouped feed.
constexpr double kInterleaveTarget = 2.0;
// Multiplies --messages for the --large run, so the default 20000 becomes 200000.
constexpr int kLargeFactor = 10;
// A bundle of 1,000 packets unpacks in seconds, whatever its archive type.
constexpr double kUnpackTargetSeconds = 5.0;

// Filled by main, which also makes the program, adapter, profile and packer paths absolute before
// a Bench sees them.
struct Options {
  std::string marlvex;
  std::string adapters;
  std::string scratch;
  std::string profile_dir;   // profiles of IMPORT and EXPORT, when set
  std::string store_packer;  // a ZIP program that stores without compression
  int messages = 20000;
  int areas = 20;
  int repeat = 3;
  int dupe_check = 1000;
  int bundle_packets = 1000;  // the packets of the unpack rows' bundles; 0: no such rows
  bool large = false;
  bool crashmail = true;
  bool keep = false;
};

// One measured row: the median wall time of the repeats, the largest peak.
struct Row {
  // Doubles as the key by which the tables and targets find a row, so a changed name must be
  // changed in the lookups too.
  std::string name;
  int messages = 0;
  double seconds = 0;
  long peak_kb = 0;  // 0: not measured
  bool ran = false;
  std::string note;  // why the row did not run, or what went wrong
  // A row that did not run has 0 seconds and gets rate 0 instead of a division by zero.
  double rate() const { return seconds > 0 ? messages / seconds : 0; }
};

// The names of the crashmail rows that other rows and the targets refer to;
// zip_level 0: zip's own default level.
std::string zip_label(int zip_level) {
  return zip_level > 0 ? ", zip -" + std::to_string(zip_level) : "";
}
std::string crashmail_forward_name(int zip_level) {
  return "crashmail TOSS, forward to 3 links" + zip_label(zip_level);
}
// Built in one place because the row and its lookups must agree to the letter: 20 areas and level
// 1 give "crashmail SCAN, 20 areas to 3 links, zip -1".
std::string crashmail_scan_name(int areas, int zip_level) {
  return "crashmail SCAN, " + std::to_string(areas) + " areas to 3 links" + zip_label(zip_level);
}

// Leaves ran false, so the tables print the reason and the lookups pass the row over.
Row not_run(const std::string& name, int messages, const std::string& why) {
  Row r;
  r.name = name;
  r.messages = messages;
  r.note = why;
  return r;
}

// One repeat of a run. The callers may turn ok off again after sample_of, when the exit code was 0
// but the results on disk are incomplete.
struct Sample {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
  std::string problem;
};

// One failed repeat voids the whole row: its problem becomes the note, and no time is given from
// the others.
Row summarise(const std::string& name, int messages, const std::vector<Sample>& samples) {
  Row row;
  row.name = name;
  row.messages = messages;
  std::vector<double> times;
  for (const Sample& s : samples) {
    if (!s.ok) {
      row.note = s.problem;
      return row;
    }
    times.push_back(s.seconds);
    row.peak_kb = std::max(row.peak_kb, s.peak_kb);
  }
  if (times.empty()) return row;
  std::sort(times.begin(), times.end());
  // The middle of the sorted times: index 1 of 3, and index 2 of 4, the slower of the two middle
  // ones.
  row.seconds = times[times.size() / 2];
  row.ran = true;
  return row;
}

// Overwrites the target, so a file left by an earlier repeat is no error.
bool copy_file(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// The I/O limit: the packet's bytes read and written once through a 64 KB
// buffer, and put on disk, as the import must at least do.
Sample plain_copy(const std::string& from, const std::string& to) {
  Sample s;
  // The clock covers the opens, the copy, the fsync and the closes.
  const auto start = std::chrono::steady_clock::now();
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    s.problem = "cannot open the copy's files";
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return s;
  }
  std::vector<char> buf(64 * 1024);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    // 0 is the end of the file, a negative value an error; only the first leaves ok true.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A short write counts as a failure and is not continued.
    if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  // fsync stands first in the condition so that it runs even after a failed copy.
  ok = ::fsync(out) == 0 && ok;
  ::close(in);
  ::close(out);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.ok = ok;
  if (!ok) s.problem = "copy failed";
  return s;
}

// Keeps a program's message to one table line of at most 70 bytes. Text without a line end is
// taken whole.
std::string first_line(const std::string& text) {
  std::string t = text.substr(0, text.find_first_of("\r\n"));
  return t.size() > 70 ? t.substr(0, 70) : t;
}

// Judges by the exit code alone. The callers then count what the run stored or sent, because an
// exit code of 0 does not prove that all the mail arrived.
Sample sample_of(const ChildRun& r) {
  Sample s;
  s.seconds = r.seconds;
  s.peak_kb = r.peak_kb;
  s.ok = r.exit_code == 0;
  if (!s.ok) s.problem = "exit code " + std::to_string(r.exit_code) + ": " + first_line(r.out);
  return s;
}

// Runs the programs and turns each series of repeats into a Row. Each row method follows one
// pattern: prepare a fresh state, run the program, check the result on disk, summarise. A program
// that fails gives a row with a note, while a set-up step that fails ends the benchmark through
// die, since the later numbers would mean nothing.
class Bench {
 public:
  explicit Bench(const Options& o) : o_(o) {
    setup_.areas = o.areas;
    setup_.dupe_check = o.dupe_check;
  }

  // Every row for a feed of n messages; the crashmail rows only when asked.
  std::vector<Row> run_all(int n, bool with_crashmail, bool profile) {
    // The message count is part of the path, so feeds of different sizes do not share folders.
    std::string root = o_.scratch + "/n" + std::to_string(n);
    fs::create_directories(root + "/feeds");
    std::string interleaved = root + "/feeds/interleaved.pkt";
    std::string grouped = root + "/feeds/grouped.pkt";
    FeedOptions fo;
    fo.messages = n;
    fo.areas = o_.areas;
    FeedStats stats;
    std::fprintf(stderr, "bench: generating a feed of %d messages...\n", n);
    if (!write_feed(interleaved, fo, &stats)) die("cannot write " + interleaved);
    // Same count and same areas as the first feed; the order of the areas is what the two IMPORT
    // rows compare.
    fo.grouped = true;
    if (!write_feed(grouped, fo, nullptr)) die("cannot write " + grouped);
    // The size is that of the interleaved packet; no statistics are taken for the grouped one.
    feed_bytes_ = stats.bytes;

    std::vector<Row> rows;
    rows.push_back(copy_row(root, interleaved, n));
    // The shell that looks for crashmail is started only when its rows are wanted.
    if (with_crashmail && have("crashmail")) {
      rows.push_back(crashmail_row(root, interleaved, n, CrashmailLinks::kUplink, 0));
      rows.push_back(crashmail_row(root, interleaved, n, CrashmailLinks::kForward, 0));
      rows.push_back(
          crashmail_row(root, interleaved, n, CrashmailLinks::kForward, kAdapterZipLevel));
      rows.push_back(crashmail_scan_row(root, n, 0));
      rows.push_back(crashmail_scan_row(root, n, kAdapterZipLevel));
    } else {
      // One row stands for all the crashmail rows. The lookups then return null, and the ratios
      // print as "-" or "not measured".
      rows.push_back(
          not_run("crashmail TOSS into *.MSG", n,
                  with_crashmail ? "crashmail is not installed" : "not run for this feed"));
    }
    rows.push_back(marlvex_import_row(root, interleaved, n, "IMPORT, areas interleaved", "IMPORT",
                                      profile ? "import" : ""));
    rows.push_back(marlvex_import_row(root, grouped, n, "IMPORT, areas grouped", "IMPORT",
                                      profile ? "import-grouped" : ""));
    // What the duplicate lists cost.
    setup_.dupe_areas = false;
    rows.push_back(marlvex_import_row(root, interleaved, n, "IMPORT, interleaved, no DUPE area",
                                      "IMPORT", ""));
    // setup_ is shared by all rows, so the duplicate lists must be back on before TOSS, EXPORT and
    // the bundle import use it.
    setup_.dupe_areas = true;
    rows.push_back(
        marlvex_import_row(root, interleaved, n, "TOSS, forward to 3 links", "TOSS", ""));
    // Must come before the row with the store packer, which reuses the install and the bases
    // written here.
    rows.push_back(export_row(root, n, "", profile ? "export" : ""));
    if (!o_.store_packer.empty())
      rows.push_back(export_row(root, n, o_.store_packer, profile ? "export-stored" : ""));
    if (!o_.keep) {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
    return rows;
  }

  // Holds a value once run_all has written its feeds; before that it is 0.
  std::uint64_t feed_bytes() const { return feed_bytes_; }

  // One bundle of n small packets of each archive type, unpacked by its
  // adapter alone into an empty folder, and the ZIP one imported by a whole
  // IMPORT from FILE (unpacked into WORK, every packet tossed).
  std::vector<Row> bundle_rows(int n) {
    // Has its own folder under the scratch path and needs nothing from run_all but the settings in
    // setup_.
    const std::string root = o_.scratch + "/bundles";
    const std::string packets = root + "/packets";
    fs::create_directories(packets);
    std::fprintf(stderr, "bench: packing bundles of %d packets...\n", n);
    const std::vector<std::string> names = write_small_packets(packets, n);
    if (names.empty()) die("cannot write the packets");
    std::vector<Row> rows;
    std::string zip_bundle;
    for (ArchiveKind kind : kArchiveKinds) {
      const std::string name = std::string("unpack, ") + kind_name(kind) + " adapter";
      const std::string bundle = root + "/bundle." + kind_name(kind);
      ChildRun packed = run_child(pack_command(kind, bundle, names), packets);
      if (packed.exit_code != 0) {
        // The other archive types are still measured when the packer of one is missing or fails.
        rows.push_back(not_run(name, n, "cannot pack: " + first_line(packed.out)));
        continue;
      }
      // Set only after the packing succeeded, so an empty path below means that there is nothing
      // to import.
      if (kind == ArchiveKind::kZip) zip_bundle = bundle;
      std::vector<Sample> samples;
      for (int i = 0; i < o_.repeat; ++i) {
        const std::string into = root + "/into";
        std::error_code ec;
        // Emptied for each repeat; otherwise packets of the previous one would be counted again
        // and hide a failed unpack.
        fs::remove_all(into, ec);
        fs::create_directories(into);
        Sample s = sample_of(run_child(unpack_command(kind, o_.adapters, bundle, into), root));
        const int got = packets_in(into);
        if (s.ok && got != n) {
          s.ok = false;
          s.problem = "unpacked " + std::to_string(got) + " of " + std::to_string(n);
        }
        samples.push_back(s);
      }
      rows.push_back(summarise(name, n, samples));
    }
    const std::string import_name = "IMPORT of the ZIP bundle";
    if (zip_bundle.empty()) {
      rows.push_back(not_run(import_name, n, "no ZIP bundle"));
    } else {
      const std::string dir = root + "/marlvex";
      std::vector<Sample> samples;
      for (int i = 0; i < o_.repeat; ++i) {
        // Set up anew for every repeat, so that each one starts with no mail stored and the count
        // below is its own.
        if (!make_import_install(dir, setup_)) die("cannot set up " + dir);
        // From the uplink 2:280/4 to 2:280/5: net + 0, node - 1.
        if (!copy_file(zip_bundle, dir + "/in/0000FFFF.MO0")) die("cannot copy the bundle");
        Sample s = sample_of(run_child(marlvex_argv("IMPORT"), dir, marlvex_env()));
        int lost = 0;
        const int stored = marlvex_stored(dir, setup_, &lost);
        // Each packet holds one message, so the messages stored must equal the packets packed.
        if (s.ok && stored != n) {
          s.ok = false;
          s.problem = "stored " + std::to_string(stored) + " of " + std::to_string(n);
        }
        samples.push_back(s);
      }
      rows.push_back(summarise(import_name, n, samples));
    }
    if (!o_.keep) {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
    return rows;
  }

 private:
  // Leaves through std::exit, which skips the clean-up at the end of main: the scratch folder
  // stays behind for a look at what failed.
  [[noreturn]] static void die(const std::string& why) {
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(2);
  }

  // command -v exits with 0 when the shell finds the tool. The name goes into the shell line
  // unquoted, so it must be a plain word, as it is in the calls here.
  static bool have(const std::string& tool) {
    return run_child({"sh", "-c", "command -v " + tool}, "/tmp").exit_code == 0;
  }

  // A fixed time zone keeps the runs independent of the machine's setting, and the adapters come
  // from the folder given on the command line.
  std::vector<std::string> marlvex_env() const {
    return {"TZ=UTC", "MARLVEX_ADAPTERS=" + o_.adapters};
  }

  Row copy_row(const std::string& root, const std::string& packet, int n) {
    std::vector<Sample> samples;
    // Every repeat truncates and rewrites the same target file, which is removed after the last.
    for (int i = 0; i < o_.repeat; ++i) samples.push_back(plain_copy(packet, root + "/copy.pkt"));
    std::error_code ec;
    fs::remove(root + "/copy.pkt", ec);
    return summarise("plain copy of the packet", n, samples);
  }

  // Times crashmail's TOSS, either into its areas alone or also forwarding to the links. The two
  // zip levels use the same folder one after the other, which works because each repeat sets the
  // install up again.
  Row crashmail_row(const std::string& root, const std::string& packet, int n, CrashmailLinks links,
                    int zip_level) {
    const bool forward = links == CrashmailLinks::kForward;
    const std::string dir = root + (forward ? "/crashmail-fwd" : "/crashmail");
    std::vector<Sample> samples;
    for (int i = 0; i < o_.repeat; ++i) {
      if (!make_crashmail_install(dir, setup_, links, zip_level)) die("cannot set up " + dir);
      if (!copy_file(packet, crashmail_inbound(dir) + "/0a000001.pkt")) die("cannot copy the feed");
      Sample s = sample_of(run_child({"crashmail", "SETTINGS", dir + "/prefs", "TOSS"}, dir));
      int bad = 0;
      int stored = crashmail_stored(dir, setup_, &bad);
      // Messages that went to the bad area are not in the stored count, so they fail the row;
      // their number is in the note.
      if (s.ok && stored != n) {
        s.ok = false;
        s.problem = "stored " + std::to_string(stored) + " of " + std::to_string(n) + " (bad " +
                    std::to_string(bad) + ")";
      }
      // At least one file for each of the 3 links; more are accepted.
      if (s.ok && forward && crashmail_outbound_files(dir) < 3) {
        s.ok = false;
        s.problem = "no bundle for every downlink";
      }
      samples.push_back(s);
    }
    return summarise(forward ? crashmail_forward_name(zip_level) : "crashmail TOSS into *.MSG", n,
                     samples);
  }

  // crashmail's SCAN of *.MSG areas that hold the same messages as the
  // EXPORT row's bases, exported to the same three links.
  Row crashmail_scan_row(const std::string& root, int n, int zip_level) {
    const std::string dir = root + "/crashmail-scan";
    // Capped like the EXPORT row, so both export the same number. 20000 messages in 20 areas give
    // 1000 each; a remainder is dropped, so 20010 also gives 1000.
    const int per_area = std::min(n / o_.areas, 9999);
    const int messages = per_area * o_.areas;
    std::vector<Sample> samples;
    for (int i = 0; i < o_.repeat; ++i) {
      if (!make_crashmail_install(dir, setup_, CrashmailLinks::kDownlinks, zip_level))
        die("cannot set up " + dir);
      // Area a uses the seed 4000 + a, the same as base a of export_row. That makes the two
      // programs export the same messages, so change both seeds together.
      for (int a = 0; a < o_.areas; ++a)
        if (write_msg_area(crashmail_area_dir(dir, a), per_area, 4000u + a) == 0)
          die("cannot write the *.MSG areas");
      Sample s = sample_of(run_child({"crashmail", "SETTINGS", dir + "/prefs", "SCAN"}, dir));
      const int sent = crashmail_sent(dir, setup_);
      if (s.ok && (sent != messages || crashmail_outbound_files(dir) < 3)) {
        s.ok = false;
        s.problem = "sent " + std::to_string(sent) + " of " + std::to_string(messages) +
                    ", outbound files " + std::to_string(crashmail_outbound_files(dir));
      }
      samples.push_back(s);
    }
    // The row carries the messages really exported, not n, or the rate would be too high when the
    // division or the cap drops some.
    return summarise(crashmail_scan_name(o_.areas, zip_level), messages, samples);
  }

  // marlvex with the command, under the profiler when one is named: perf
  // (time, kernel included, call graphs through DWARF) or callgrind
  // (instructions of the program itself).
  std::vector<std::string> marlvex_argv(const std::string& command,
                                        const std::string& profiler = "",
                                        const std::string& name = "") const {
    // The profiler's own arguments come first and the program with its command last, so one
    // function serves plain and profiled runs. Without a profiler the output path is built but not
    // used.
    std::vector<std::string> argv;
    const std::string out = o_.profile_dir + "/" + name;
    if (profiler == "perf")
      argv = {"perf", "record",       "-q",          "-e", "cpu-clock",       "-F",
              "1000", "--call-graph", "dwarf,16384", "-o", out + ".perf.data"};
    else if (profiler == "callgrind")
      argv = {"valgrind", "--tool=callgrind", "--quiet",
              "--callgrind-out-file=" + out + ".callgrind"};
    argv.push_back(o_.marlvex);
    argv.push_back(command);
    return argv;
  }

  // Empty without a profile folder. The second tool is looked up as valgrind but returned as
  // "callgrind", the word that marlvex_argv tests for.
  std::vector<std::string> profilers() const {
    std::vector<std::string> tools;
    if (o_.profile_dir.empty()) return tools;
    fs::create_directories(o_.profile_dir);
    if (have("perf")) tools.push_back("perf");
    if (have("valgrind")) tools.push_back("callgrind");
    return tools;
  }

  // Serves IMPORT and TOSS alike: the command picks the work, the name labels the row, and a
  // profile name that is not empty asks for extra profiled runs.
  Row marlvex_import_row(const std::string& root, const std::string& packet, int n,
                         const std::string& name, const std::string& command,
                         const std::string& profile) {
    const std::string dir = root + "/marlvex";
    std::vector<Sample> samples;
    for (int i = 0; i < o_.repeat; ++i) {
      // Each repeat needs a new install and a new copy of the packet, so that it does the full
      // work and finds no messages or duplicate entries of the one before.
      if (!make_import_install(dir, setup_)) die("cannot set up " + dir);
      if (!copy_file(packet, import_work_dir(dir) + "/BENCH001.PKT")) die("cannot copy the feed");
      Sample s = sample_of(run_child(marlvex_argv(command), dir, marlvex_env()));
      int lost = 0;
      int stored = marlvex_stored(dir, setup_, &lost);
      if (s.ok && stored != n) {
        s.ok = false;
        s.problem = "stored " + std::to_string(stored) + " of " + std::to_string(n) +
                    " (lost mail " + std::to_string(lost) + ")";
      }
      // Only TOSS is held to the flow files, exactly one for each of the 3 links.
      if (s.ok && command == "TOSS" && flow_files(dir) != 3) {
        s.ok = false;
        s.problem = "no bundle for every downlink";
      }
      samples.push_back(s);
    }
    // Profiled runs come after the timed ones and their results are dropped, so the profiler's
    // cost does not enter the row.
    if (!profile.empty()) {
      for (const std::string& tool : profilers()) {
        if (!make_import_install(dir, setup_)) die("cannot set up " + dir);
        copy_file(packet, import_work_dir(dir) + "/BENCH001.PKT");
        std::fprintf(stderr, "bench: profiling %s with %s...\n", name.c_str(), tool.c_str());
        run_child(marlvex_argv(command, tool, profile), dir, marlvex_env());
      }
    }
    return summarise(name, n, samples);
  }

  // EXPORT with the default ZIP (the adapter, Info-ZIP's deflate) or with the
  // packer given, which shows the export's own cost without the compression.
  Row export_row(const std::string& root, int n, const std::string& packer,
                 const std::string& profile) {
    // Both EXPORT rows use this folder. The call without a packer writes the bases; the call with
    // one rewrites just the configuration and exports the same bases again.
    const std::string dir = root + "/export";
    // A remainder is dropped: 1005 messages in 20 areas give 50 in each.
    const int per_area = n / o_.areas;
    Setup setup = setup_;
    setup.packer = packer;
    if (packer.empty()) {
      if (!make_export_install(dir, setup)) die("cannot set up " + dir);
      std::fprintf(stderr, "bench: writing %d bases of %d messages...\n", o_.areas, per_area);
      for (int a = 0; a < o_.areas; ++a)
        if (write_filled_base(export_base_path(dir, a), per_area, 4000u + a) == 0)
          die("cannot write the bases");
    } else if (!write_export_config(dir, setup)) {
      die("cannot set up " + dir);
    }
    // MAX_MSGS stops an area at 9,999 messages in one run.
    const int exported = std::min(per_area, 9999) * o_.areas;
    // For the large feed, 10000 messages in each of 20 bases give 9999 * 20 = 199980 expected.
    std::vector<Sample> samples;
    for (int i = 0; i < o_.repeat; ++i) {
      // Undoes the previous run without writing the bases again; each repeat must find the same
      // messages to export.
      reset_export_install(dir);
      ChildRun r = run_child(marlvex_argv("EXPORT"), dir, marlvex_env());
      Sample s = sample_of(r);
      const int logged = exported_in_log(dir);
      // Both must hold: a bundle for each link, and the log's total equal to the expected number.
      if (s.ok && (flow_files(dir) != 3 || logged != exported)) {
        s.ok = false;
        s.problem = "exported " + std::to_string(logged) + " of " + std::to_string(exported) +
                    ", flow files " + std::to_string(flow_files(dir));
      }
      samples.push_back(s);
    }
    if (!profile.empty()) {
      for (const std::string& tool : profilers()) {
        reset_export_install(dir);
        std::fprintf(stderr, "bench: profiling EXPORT with %s...\n", tool.c_str());
        run_child(marlvex_argv("EXPORT", tool, profile), dir, marlvex_env());
      }
    }
    // The ending ", zip -0" is what crashmail_peer and print_targets look for to leave this row
    // out of the comparison with crashmail.
    return summarise("EXPORT, " + std::to_string(o_.areas) + " bases to 3 links" +
                         (packer.empty() ? "" : ", zip -0"),
                     exported, samples);
  }

  // The flow files in the outbound: one for each link that got a bundle.
  static int flow_files(const std::string& dir) {
    // A missing folder gives 0 through the error code, which the callers report as a failed row
    // instead of an exception.
    int flows = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir + "/out", ec)) {
      std::string ext = e.path().extension().string();
      if (ext == ".FLO" || ext == ".flo") ++flows;
    }
    return flows;
  }

  // The sum of the "Export (n): count" entries of the run's log.
  static int exported_in_log(const std::string& dir) {
    // A missing log gives an empty string and so the total 0.
    std::ifstream in(dir + "/MARLVEX.LOG", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string log = s.str();
    int total = 0;
    for (std::size_t at = log.find("Export ("); at != std::string::npos;
         at = log.find("Export (", at + 1)) {
      std::size_t colon = log.find("):", at);
      // The number starts 2 characters after the colon's position, past "):". From "Export (3):
      // 250" atoi skips the space and adds 250, stopping at the first character that is no digit.
      if (colon != std::string::npos) total += std::atoi(log.c_str() + colon + 2);
    }
    return total;
  }

  // A reference, so the Options must outlive the Bench; main keeps both in the same scope.
  const Options& o_;
  // Passed to every install maker. run_all changes dupe_areas for one row and restores it.
  Setup setup_;
  std::uint64_t feed_bytes_ = 0;
};

// Returns the first row that ran and whose name begins with the prefix, or null. The pointer goes
// into the vector, so the rows must stay unchanged while it is in use.
const Row* find(const std::vector<Row>& rows, const std::string& prefix) {
  for (const Row& r : rows)
    if (r.ran && r.name.rfind(prefix, 0) == 0) return &r;
  return nullptr;
}

// The row of exactly that name.
const Row* find_exact(const std::vector<Row>& rows, const std::string& name) {
  // A prefix is not enough here: the crashmail name without a zip level is also the beginning of
  // the one with ", zip -1".
  for (const Row& r : rows)
    if (r.ran && r.name == name) return &r;
  return nullptr;
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The crashmail row a marlvex row is compared with, each program with its
// own default archiver settings: IMPORT against crashmail's TOSS into the
// areas, TOSS against its forwarding, EXPORT against its SCAN. None for
// the EXPORT row that stores without compressing.
const Row* crashmail_peer(const std::vector<Row>& rows, const Row& r, int areas) {
  if (starts(r.name, "IMPORT")) return find(rows, "crashmail TOSS into");
  if (starts(r.name, "TOSS")) return find_exact(rows, crashmail_forward_name(0));
  if (starts(r.name, "EXPORT") && r.name.find("zip -0") == std::string::npos)
    return find_exact(rows, crashmail_scan_name(areas, 0));
  // The plain copy and the crashmail rows themselves have no peer.
  return nullptr;
}

constexpr int kNameWidth = 44;

void print_table(const std::vector<Row>& rows, int n, int areas, std::uint64_t bytes) {
  // Null when the copy failed; the whole "x copy" column then shows "-".
  const Row* copy = find(rows, "plain copy");
  std::printf(
      "\nFeed: %d echomail messages, %d areas, one packet of %.1f MB (%.0f bytes a message)\n", n,
      areas, static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / n);
  std::printf("%-*s %8s %9s %10s %9s %9s %9s\n", kNameWidth, "run", "messages", "seconds", "msg/s",
              "peak MB", "x copy", "x crashm");
  // The 60 is the six number columns, 54 characters, and the six spaces before them.
  std::printf("%s\n", std::string(kNameWidth + 60, '-').c_str());
  for (const Row& r : rows) {
    if (!r.ran) {
      std::printf("%-*s %8d   %s\n", kNameWidth, r.name.c_str(), r.messages, r.note.c_str());
      continue;
    }
    // Cut, not rounded: 3500 KB is 3.417969 MB and prints as 3.417.
    std::string peak = r.peak_kb > 0 ? std::to_string(r.peak_kb / 1024.0).substr(0, 5) : "-";
    // Time against the copy (lower is better); speed against crashmail's
    // row of the same work (higher is better).
    std::string vs_copy = "-", vs_crash = "-";
    char b[32];
    if (copy != nullptr && !starts(r.name, "plain")) {
      // An import of 0.6 s against a copy of 0.1 s prints 6.0.
      std::snprintf(b, sizeof b, "%.1f", r.seconds / copy->seconds);
      vs_copy = b;
    }
    if (const Row* base = crashmail_peer(rows, r, areas); base != nullptr) {
      std::snprintf(b, sizeof b, "%.2f", r.rate() / base->rate());
      vs_crash = b;
    }
    std::printf("%-*s %8d %9.3f %10.0f %9s %9s %9s\n", kNameWidth, r.name.c_str(), r.messages,
                r.seconds, r.rate(), peak.c_str(), vs_copy.c_str(), vs_crash.c_str());
  }
}

std::string verdict(bool met) { return met ? "met" : "NOT met"; }

// One target of marlvex's msg/s over crashmail's, the rows named.
void print_ratio(const char* label, const Row* ours, const Row* theirs, double target) {
  // A row that did not run is reported as not measured, which differs from a missed target.
  if (ours == nullptr || theirs == nullptr) {
    std::printf("  %-50s not measured\n", label);
    return;
  }
  const double ratio = ours->rate() / theirs->rate();
  // The verdict uses the exact ratio: 3.996 prints as 4.00x and is still NOT met at 4.
  std::printf("  %-50s %6.2fx  %s\n", label, ratio, verdict(ratio >= target).c_str());
}

void print_targets(const std::vector<Row>& rows, const std::vector<Row>& large_rows, int n,
                   int areas) {
  const Row* copy = find(rows, "plain copy");
  const Row* inter = find(rows, "IMPORT, areas interleaved");
  const Row* grouped = find(rows, "IMPORT, areas grouped");
  const Row* toss = find(rows, "TOSS, forward to 3 links");
  // Searched by hand because the name contains the number of areas and the row that only stores
  // must be skipped. It stays null if the export failed.
  const Row* exported = nullptr;
  for (const Row& r : rows)
    if (r.ran && starts(r.name, "EXPORT") && r.name.find("zip -0") == std::string::npos)
      exported = &r;
  const Row* crash_fwd = find_exact(rows, crashmail_forward_name(0));
  const Row* crash_scan = find_exact(rows, crashmail_scan_name(areas, 0));
  const Row* crash_fwd_level = find_exact(rows, crashmail_forward_name(kAdapterZipLevel));
  const Row* crash_scan_level = find_exact(rows, crashmail_scan_name(areas, kAdapterZipLevel));
  std::printf(
      "\nTargets (msg/s of marlvex over crashmail's, each with its own archiver settings)\n");
  char label[96];
  std::snprintf(label, sizeof label,
                "TOSS forwarding to 3 links >= %.0fx crashmail's:", kCrashmailTarget);
  print_ratio(label, toss, crash_fwd, kCrashmailTarget);
  std::snprintf(label, sizeof label, "EXPORT >= %.0fx crashmail's SCAN:", kCrashmailTarget);
  print_ratio(label, exported, crash_scan, kCrashmailTarget);
  std::snprintf(label, sizeof label, "IMPORT at %d messages >= %.0fx crashmail's TOSS:", n,
                kCrashmailTarget);
  print_ratio(label, inter, find(rows, "crashmail TOSS into"), kCrashmailTarget);
  std::printf("With crashmail's zip at the adapter's level (zip -%d)\n", kAdapterZipLevel);
  // The same two marlvex rows as above, now against the crashmail rows with a set zip level and
  // held to the lower target.
  std::snprintf(label, sizeof label,
                "TOSS forwarding to 3 links >= %.0fx crashmail's:", kSameLevelTarget);
  print_ratio(label, toss, crash_fwd_level, kSameLevelTarget);
  std::snprintf(label, sizeof label, "EXPORT >= %.0fx crashmail's SCAN:", kSameLevelTarget);
  print_ratio(label, exported, crash_scan_level, kSameLevelTarget);
  std::printf("Others\n");
  if (inter != nullptr && copy != nullptr) {
    std::snprintf(label, sizeof label, "IMPORT within %.0fx the plain copy's time:", kCopyTarget);
    // Here lower is better, so the test is "at most", the opposite of print_ratio.
    std::printf("  %-50s %6.1fx  %s\n", label, inter->seconds / copy->seconds,
                verdict(inter->seconds <= kCopyTarget * copy->seconds).c_str());
  }
  if (inter != nullptr && grouped != nullptr) {
    std::snprintf(label, sizeof label,
                  "IMPORT interleaved <= %.0fx grouped time:", kInterleaveTarget);
    std::printf("  %-50s %6.2fx  %s\n", label, inter->seconds / grouped->seconds,
                verdict(inter->seconds <= kInterleaveTarget * grouped->seconds).c_str());
  }
  // Takes the largest peak among the marlvex rows that ran and names the row it came from; the
  // crashmail rows and the copy do not count.
  auto memory = [](const std::vector<Row>& rs, const std::string& label) {
    long peak = 0;
    std::string worst;
    for (const Row& r : rs)
      if (r.ran &&
          (starts(r.name, "IMPORT") || starts(r.name, "TOSS") || starts(r.name, "EXPORT")) &&
          r.peak_kb > peak) {
        peak = r.peak_kb;
        worst = r.name;
      }
    const std::string what =
        "peak memory < " + std::to_string(kMemoryTargetKb / 1024) + " MB, " + label;
    // Also the case for large_rows without --large, when the vector is empty.
    if (peak == 0) {
      std::printf("  %-50s not measured (bench/run --large)\n", what.c_str());
      return;
    }
    std::printf("  %-50s %6.2f MB %s (%s)\n", what.c_str(), peak / 1024.0,
                verdict(peak < kMemoryTargetKb).c_str(), worst.c_str());
  };
  memory(rows, "feed of " + std::to_string(n) + ":");
  memory(large_rows, "feed of " + std::to_string(n * kLargeFactor) + ":");
}

// In these rows the messages field holds the number of packets, so rate() gives packets a second.
void print_bundle_table(const std::vector<Row>& rows, int n) {
  std::printf("\nBundles of %d packets of one message each, unpacked\n", n);
  std::printf("%-36s %8s %9s %10s %9s\n", "run", "packets", "seconds", "packets/s", "peak MB");
  // 36 for the name, 36 for the four number columns and 4 spaces between them.
  std::printf("%s\n", std::string(76, '-').c_str());
  for (const Row& r : rows) {
    if (!r.ran) {
      std::printf("%-36s %8d   %s\n", r.name.c_str(), r.messages, r.note.c_str());
      continue;
    }
    std::string peak = r.peak_kb > 0 ? std::to_string(r.peak_kb / 1024.0).substr(0, 5) : "-";
    std::printf("%-36s %8d %9.3f %10.0f %9s\n", r.name.c_str(), r.messages, r.seconds, r.rate(),
                peak.c_str());
  }
  std::printf("\nTargets\n");
  for (const Row& r : rows) {
    // The IMPORT row is in the table above but has no target of its own.
    if (r.name.rfind("unpack", 0) != 0) continue;
    if (!r.ran) {
      std::printf("  %-26s < %.0f s:        not measured\n", r.name.c_str(), kUnpackTargetSeconds);
      continue;
    }
    std::printf("  %-26s < %.0f s:      %6.2f s  %s\n", r.name.c_str(), kUnpackTargetSeconds,
                r.seconds, verdict(r.seconds < kUnpackTargetSeconds).c_str());
  }
}

// Text that is no number gives 0, which main raises to 1 for --repeat and which turns the bundle
// rows off for --bundle-packets.
int parse_int(const char* s) { return std::atoi(s); }

}  // namespace
}  // namespace marlvex::bench

// Reads the options, runs every benchmark and prints the tables at the end, so that the progress
// lines on stderr do not fall between their rows. Wrong usage or a failed set-up exits with 2. A
// missed target or a failed row still exits with 0, so a script has to read the output.
int main(int argc, char** argv) {
  using namespace marlvex::bench;
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the value, so the loop does not take it for the next option. An option at the
    // end of the line without its value ends the program.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--marlvex")
      o.marlvex = value();
    else if (a == "--adapters")
      o.adapters = value();
    else if (a == "--scratch")
      o.scratch = value();
    else if (a == "--profile")
      o.profile_dir = value();
    else if (a == "--store-packer")
      o.store_packer = value();
    else if (a == "--messages")
      o.messages = parse_int(value());
    else if (a == "--areas")
      o.areas = parse_int(value());
    else if (a == "--repeat")
      o.repeat = std::max(1, parse_int(value()));
    else if (a == "--dupe-check")
      o.dupe_check = parse_int(value());
    else if (a == "--bundle-packets")
      o.bundle_packets = std::max(0, parse_int(value()));
    else if (a == "--large")
      o.large = true;
    else if (a == "--no-crashmail")
      o.crashmail = false;
    else if (a == "--keep")
      o.keep = true;
    else {
      std::fprintf(stderr, "bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.marlvex.empty() || o.adapters.empty()) {
    std::fprintf(stderr, "usage: marlvex_bench --marlvex PATH --adapters DIR [options]\n");
    return 2;
  }
  // The programs are started for folders other than the caller's, where a relative path would no
  // longer lead to the file.
  o.marlvex = std::filesystem::absolute(o.marlvex).string();
  o.adapters = std::filesystem::absolute(o.adapters).string();
  if (o.scratch.empty()) {
    // Directories in MARLVEX.CFG keep 64 characters: a short scratch path.
    char tmpl[] = "/tmp/mvb-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the template is a writable array.
    if (::mkdtemp(tmpl) == nullptr) return 2;
    o.scratch = tmpl;
  }
  if (!o.profile_dir.empty()) o.profile_dir = std::filesystem::absolute(o.profile_dir).string();
  if (!o.store_packer.empty()) o.store_packer = std::filesystem::absolute(o.store_packer).string();

  // The PKZIP adapter packs at its default level, which the rows with
  // crashmail's zip at that level assume.
  ::unsetenv("MARLVEX_ZIP_LEVEL");
  Bench bench(o);
  std::vector<Row> rows = bench.run_all(o.messages, o.crashmail, !o.profile_dir.empty());
  // Read after run_all, which sets it.
  std::uint64_t bytes = bench.feed_bytes();
  std::vector<Row> large;
  std::uint64_t large_bytes = 0;
  if (o.large) {
    // A copy with a single repeat, since this feed is ten times larger. It has to live as long as
    // big, which refers to it.
    Options lo = o;
    lo.repeat = 1;
    Bench big(lo);
    // crashmail is left out: its *.MSG areas would hold 200,000 files.
    large = big.run_all(o.messages * kLargeFactor, false, false);
    large_bytes = big.feed_bytes();
  }
  std::vector<Row> bundles;
  // Uses the first Bench and so the full number of repeats.
  if (o.bundle_packets > 0) bundles = bench.bundle_rows(o.bundle_packets);
  print_table(rows, o.messages, o.areas, bytes);
  if (o.large) print_table(large, o.messages * kLargeFactor, o.areas, large_bytes);
  print_targets(rows, large, o.messages, o.areas);
  if (o.bundle_packets > 0) print_bundle_table(bundles, o.bundle_packets);
  // Removes the scratch folder with all it holds, also one named with --scratch, so that option
  // should name a folder kept for this purpose.
  if (!o.keep) {
    std::error_code ec;
    std::filesystem::remove_all(o.scratch, ec);
  }
  return 0;
}
