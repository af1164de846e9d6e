// Crash safety: a hub tosses a feed of a few thousand messages under TOSS
// and is killed with SIGKILL, it and the archivers it runs, at one chosen
// point of its work; a complete TOSS follows, and then every message must be
// in its base, every base sound, the configuration and the state file
// readable, and nothing the links should get lost. Each kill point starts
// from the same installation.
//
// A kill point is either a change in the installation's folders, seen with
// inotify the moment it happens (a packet gone from WORK, a base past a
// size, a temporary file appearing), or a call of the archivers, which are
// small scripts in front of our adapters that kill the run before or after
// the n-th call of one kind.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "crash/crash_hub.h"
#include "journal/intent.h"

namespace marlvex::testing::crash {
namespace {

using Trigger = std::function<bool(const FolderEvent&)>;

// One killed run: either a trigger made for the installation, or an archiver plan.
struct Crash {
  std::function<Trigger(const std::string& d)> trigger;
  std::string plan;
  std::string command = "TOSS";
};

struct KillPoint {
  std::string phase;
  std::string name;
  std::vector<Crash> crashes;
};

bool matches(const std::string& pattern, const std::string& name) {
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

std::string folder_of(const std::string& d, const std::string& rel) {
  return rel.empty() ? d : d + "/" + rel;
}

// The n-th file of the pattern that appears in the folder (created, or
// renamed into it).
Crash appears(std::string rel, std::string pattern, int nth) {
  return {[=](const std::string& d) -> Trigger {
            auto seen = std::make_shared<int>(0);
            std::string folder = folder_of(d, rel);
            return [=](const FolderEvent& e) {
              return e.folder == folder && (e.mask & (IN_CREATE | IN_MOVED_TO)) &&
                     matches(pattern, e.name) && ++*seen == nth;
            };
          },
          ""};
}

// The n-th file of the pattern that leaves the folder.
Crash gone(std::string rel, std::string pattern, int nth) {
  return {[=](const std::string& d) -> Trigger {
            auto seen = std::make_shared<int>(0);
            std::string folder = folder_of(d, rel);
            return [=](const FolderEvent& e) {
              return e.folder == folder && (e.mask & (IN_DELETE | IN_MOVED_FROM)) &&
                     matches(pattern, e.name) && ++*seen == nth;
            };
          },
          ""};
}

// The n-th time a file of the pattern is renamed into the folder.
Crash renamed_into(std::string rel, std::string pattern, int nth) {
  return {[=](const std::string& d) -> Trigger {
            auto seen = std::make_shared<int>(0);
            std::string folder = folder_of(d, rel);
            return [=](const FolderEvent& e) {
              return e.folder == folder && (e.mask & IN_MOVED_TO) && matches(pattern, e.name) &&
                     ++*seen == nth;
            };
          },
          ""};
}

// The first change of the base after the m-th duplicate list of the
// pattern (named for the high number it waits for) was put aside beside it
// that shows that number in the base's header: the numbers are written, the
// list not yet renamed into place.
Crash numbers_written_after(std::string rel, std::string base, std::string pattern, int mth) {
  return {[=](const std::string& d) -> Trigger {
            auto renamed = std::make_shared<int>(0);
            auto waited_for = std::make_shared<std::int64_t>(-1);
            std::string folder = folder_of(d, rel);
            return [=](const FolderEvent& e) {
              if (e.folder != folder) return false;
              if ((e.mask & IN_MOVED_TO) && matches(pattern, e.name) && ++*renamed == mth) {
                std::size_t from = base.size() + std::string(".DUP.").size();
                *waited_for = std::stoll(e.name.substr(from, e.name.find('.', from) - from));
              }
              if (*waited_for < 0 || e.name != base || !(e.mask & IN_MODIFY)) return false;
              std::string head = read_bytes(folder + "/" + base).substr(0, 12);
              if (head.size() < 12) return false;
              auto numbers = msgbase::decode_msg_base_header(std::span<const std::uint8_t, 12>(
                  reinterpret_cast<const std::uint8_t*>(head.data()), 12));
              return numbers.high >= *waited_for;
            };
          },
          ""};
}

// The first file of the pattern that appears in the folder (created, or
// renamed into it) after the first one of the earlier pattern.
Crash appears_after(std::string rel, std::string pattern, std::string earlier) {
  return {[=](const std::string& d) -> Trigger {
            auto armed = std::make_shared<bool>(false);
            std::string folder = folder_of(d, rel);
            return [=](const FolderEvent& e) {
              if (e.folder != folder || !(e.mask & (IN_CREATE | IN_MOVED_TO))) return false;
              if (*armed && matches(pattern, e.name)) return true;
              if (matches(earlier, e.name)) *armed = true;
              return false;
            };
          },
          ""};
}

// The first file of the pattern renamed into the folder after the first one
// of the earlier pattern.
Crash renamed_after(std::string rel, std::string pattern, std::string earlier) {
  return {[=](const std::string& d) -> Trigger {
            auto armed = std::make_shared<bool>(false);
            std::string folder = folder_of(d, rel);
            return [=](const FolderEvent& e) {
              if (e.folder != folder || !(e.mask & IN_MOVED_TO)) return false;
              if (*armed && matches(pattern, e.name)) return true;
              if (matches(earlier, e.name)) *armed = true;
              return false;
            };
          },
          ""};
}

// The file grown by `bytes` over its size when the run started.
Crash grows(std::string rel_folder, std::string name, std::int64_t bytes) {
  return {[=](const std::string& d) -> Trigger {
            std::string folder = folder_of(d, rel_folder);
            std::int64_t start = std::max<std::int64_t>(0, file_size(folder + "/" + name));
            return [=](const FolderEvent& e) {
              return e.folder == folder && e.name == name && (e.mask & IN_MODIFY) &&
                     file_size(folder + "/" + name) >= start + bytes;
            };
          },
          ""};
}

// The n-th time the file is closed after writing.
Crash written(std::string rel, std::string name, int nth) {
  return {[=](const std::string& d) -> Trigger {
            auto seen = std::make_shared<int>(0);
            std::string folder = folder_of(d, rel);
            return [=](const FolderEvent& e) {
              return e.folder == folder && e.name == name && (e.mask & IN_CLOSE_WRITE) &&
                     ++*seen == nth;
            };
          },
          ""};
}

// The change of `then` once that of `first` has been seen; `then` starts
// looking at that moment (a file's growth counts from its size then).
Crash after(Crash first, Crash then) {
  return {[=](const std::string& d) -> Trigger {
            Trigger armed_by = first.trigger(d);
            auto armed = std::make_shared<Trigger>();
            return [=](const FolderEvent& e) {
              if (*armed) return (*armed)(e);
              if (armed_by(e)) *armed = then.trigger(d);
              return false;
            };
          },
          ""};
}

// The n-th committed intent record of an inbound packet (one that removes
// a packet from WORK) written whole into MARLVEX.JNL: its steps not yet
// carried out.
Crash packet_committed(int nth) {
  return {[=](const std::string& d) -> Trigger {
            auto seen = std::make_shared<int>(0);
            return [=](const FolderEvent& e) {
              if (e.folder != d || e.name != journal::kIntentFile || !(e.mask & IN_CLOSE_WRITE))
                return false;
              const std::string bytes = read_bytes(d + "/" + journal::kIntentFile);
              const auto intent = journal::decode_padded_intent(std::span<const std::uint8_t>(
                  reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
              if (!intent || !intent->committed) return false;
              const bool packet = std::any_of(intent->redo.begin(), intent->redo.end(),
                                              [&](const journal::Step& s) {
                                                return s.kind == journal::StepKind::kRemove &&
                                                       s.path.find("/work/") != std::string::npos;
                                              });
              return packet && ++*seen == nth;
            };
          },
          ""};
}

Crash archiver(std::string plan) { return {nullptr, std::move(plan)}; }

Crash with_command(Crash c, std::string command) {
  c.command = std::move(command);
  return c;
}

// The forwarding packets of a TOSS at the fixed clock: the counter starts at
// second 30 (1e) and every node takes one export and one forwarding name.
const char kForwardTo2[] = "0721051F.PKT";
const char kForwardTo4[] = "07210521.PKT";

std::vector<KillPoint> kill_points() {
  return {
      {"unpacking", "before the first bundle is unpacked", {archiver("PKUNZIP -O 1 before")}},
      {"unpacking", "second bundle unpacked, not yet deleted", {archiver("PKUNZIP -O 2 after")}},
      {"unpacking", "the ARJ bundle unpacked, not yet deleted", {archiver("ARJ E 1 after")}},
      {"unpacking", "bundle four half moved into WORK", {appears("work", "P0000010.PKT", 1)}},
      {"unpacking",
       "the last bundle's staging folder made",
       {appears("work", ".marlvex-unpack.*", 6)}},
      {"unpacking", "the third bundle deleted, its packets not yet in WORK", {gone("in", "*", 3)}},
      {"tossing", "the first message written to ECHO1", {grows("echo1", "MSGS", 1)}},
      {"tossing", "ECHO1 grown by 300 KB", {grows("echo1", "MSGS", 300000)}},
      {"tossing", "the DUPE area ECHO2 grown by 150 KB", {grows("echo2", "MSGS", 150000)}},
      {"tossing", "the first packet deleted from WORK", {gone("work", "P*.PKT", 1)}},
      {"tossing", "the fourth packet deleted", {gone("work", "P*.PKT", 4)}},
      {"tossing", "the eleventh packet deleted", {gone("work", "P*.PKT", 11)}},
      {"tossing", "the first lost message written", {grows("lost", "LOST", 1)}},
      {"tossing", "the netmail base grown by 6 KB", {grows("net", "MATRIX", 6000)}},
      {"tossing",
       "the lost-mail base written while the netmail base holds uncounted messages",
       {after(grows("net", "MATRIX", 1), grows("lost", "LOST", 1))}},
      {"tossing",
       "the forwarding packet for 100/4 past 200 KB",
       {grows("out", std::string(kForwardTo4) + ".tmp", 200000)}},
      {"closing bases",
       "ECHO2's list put aside for its numbers, third time",
       {renamed_into("echo2", "MSGS.DUP.*[0-9]", 3)}},
      {"closing bases",
       "ECHO2's numbers written after its fifth list put aside",
       {numbers_written_after("echo2", "MSGS", "MSGS.DUP.*[0-9]", 5)}},
      {"closing bases",
       "ECHO2's duplicate list renamed into place, fifth time",
       {renamed_into("echo2", "MSGS.DUP", 5)}},
      {"closing bases",
       "the forwarding record for 100/4 first in place",
       {renamed_into("out", "07210521.FWD", 1)}},
      {"AreaFix", "the new MARLVEX.CFG being written", {appears("", "MARLVEX.CFG.*.tmp", 1)}},
      {"AreaFix", "the new MARLVEX.CFG renamed into place", {renamed_into("", "MARLVEX.CFG", 1)}},
      {"AreaFix", "the reply put into the netmail folder", {appears("mail", "*.MSG", 1)}},
      {"AreaFix",
       "the request answered, its packet half tossed",
       {after(gone("work", "P0000015.PKT", 1), grows("echo1", "MSGS", 40000))}},
      {"commit", "the third packet's intent record written", {packet_committed(3)}},
      {"commit",
       "the third packet's record written; the next run killed finishing it",
       {packet_committed(3), renamed_into("", "MARLVEX.CNF", 1)}},
      {"bundling", "the first export packet ended", {appears("out", "*.PKT", 1)}},
      {"bundling", "before the export bundle for 100/2", {archiver("PKZIP -M 1 before")}},
      {"bundling", "export bundle for 100/4 made, no flow line yet", {archiver("ARJ M 1 after")}},
      {"bundling", "the forwarding packet for 100/2 ended", {appears("out", kForwardTo2, 1)}},
      {"bundling", "before the forwarding bundle for 100/2", {archiver("PKZIP -M 3 before")}},
      {"bundling",
       "forwarding bundle for 100/4 made, no flow line yet",
       {archiver("ARJ M 2 after")}},
      {"bundling", "forwarding bundle for 100/6 made", {archiver("PKZIP -M 4 after")}},
      {"bundling",
       "100/4's busy flag taken for its forwarding bundle",
       {appears("out", "00640004.bsy", 2)}},
      {"bundling",
       "100/4's flow file gets its forwarding line",
       {written("out", "00640004.flo", 2)}},
      {"bundling",
       "the forwarding record for 100/4 names its bundle",
       {renamed_after("out", "07210521.FWD", kForwardTo4)}},
      {"state file", "MARLVEX.STA being written", {appears("", "MARLVEX.STA*", 1)}},
      {"state file",
       "the state file saved after the export, being written",
       {appears("", "MARLVEX.CNF.*.tmp", 1)}},
      {"state file",
       "the state file saved after the fifth packet, being written",
       {appears("", "MARLVEX.CNF.*.tmp", 6)}},
      {"state file",
       "the state file at the end of the run, being written",
       {appears_after("", "MARLVEX.CNF.*.tmp", "MARLVEX.STA")}},
      // The archivers of one round run at the same time, so the next run
      // may find every packet bundled already; it hands 100/2's bundle over.
      {"twice",
       "forwarding bundle for 100/2 made; the next run killed at its flow line",
       {archiver("PKZIP -M 3 after"), written("out", "00640002.flo", 1)}},
      {"twice",
       "fourth packet deleted; the next run killed at its second",
       {gone("work", "P*.PKT", 4), gone("work", "P*.PKT", 2)}},
      {"twice",
       "ECHO2's fourth list put aside; the next run killed at its second",
       {renamed_into("echo2", "MSGS.DUP.*[0-9]", 4), renamed_into("echo2", "MSGS.DUP.*[0-9]", 2)}},
      {"IMPORT",
       "IMPORT killed at the sixth packet, TOSS after it",
       {with_command(gone("work", "P*.PKT", 6), "IMPORT")}},
      // EXPORT alone, its packets named 0721051e (100/2), 0721051f (100/4)
      // and 07210520 (100/6); one record commits them all.
      {"EXPORT",
       "the first export packet being written",
       {with_command(appears("out", "*.PKT.tmp", 1), "EXPORT")}},
      {"EXPORT",
       "every export packet ended, the commit not yet written",
       {with_command(written("out", "07210520.PKT.tmp", 1), "EXPORT")}},
      {"EXPORT",
       "the state file staged for the commit",
       {with_command(appears("", "MARLVEX.CNF.*.tmp", 1), "EXPORT")}},
      {"EXPORT", "right after the commit", {with_command(written("", "MARLVEX.JNL", 1), "EXPORT")}},
      {"EXPORT",
       "among the committed steps, the second packet in place",
       {with_command(renamed_into("out", "*.PKT", 2), "EXPORT")}},
      {"EXPORT",
       "bundle for 100/2 made after the commit, no flow line yet",
       {with_command(archiver("PKZIP -M 1 after"), "EXPORT")}},
      {"EXPORT",
       "the record for 100/4 names its bundle",
       {with_command(renamed_into("out", "0721051f.FWD", 2), "EXPORT")}},
      {"EXPORT",
       "100/6's flow file gets its line",
       {with_command(written("out", "00640006.flo", 1), "EXPORT")}},
      {"EXPORT",
       "among the committed steps; the next EXPORT killed during their recovery",
       {with_command(renamed_into("out", "*.PKT", 1), "EXPORT"),
        with_command(renamed_into("out", "*.FWD", 1), "EXPORT")}},
  };
}

struct Outcome {
  std::string report;  // one line for the table
  Findings findings;
};

std::vector<std::string> run_env(const std::string& fake_dir) {
  const char* path = std::getenv("PATH");
  return {"TZ=UTC", kNow, "MARLVEX_ADAPTERS=" + kAdapterDir,
          "PATH=" + fake_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
}

void clear_counters(const std::string& d) {
  for (const std::string& n : names_in(d))
    if (n.rfind("calls.", 0) == 0) fs::remove(d + "/" + n);
}

// One try at the kill point; *again when a kill came too late (the run had
// ended on its own after the change that triggered it was seen).
Outcome try_kill_point(const KillPoint& k, const std::string& template_dir,
                       const std::string& fake_dir, const Feed& feed, bool* again) {
  Outcome o;
  *again = false;
  ScratchDir scratch;
  const std::string& d = scratch.path();
  fs::copy(template_dir, d, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  write_bytes(d + "/MARLVEX.CFG", config_text(d));
  const std::vector<std::string> watched{d,           d + "/in",    d + "/work",  d + "/out",
                                         d + "/mail", d + "/echo1", d + "/echo2", d + "/echo3",
                                         d + "/net",  d + "/lost"};
  std::string left;
  std::set<std::string> imported;
  bool import_ran = false;
  for (const Crash& c : k.crashes) {
    import_ran = import_ran || c.command == "IMPORT";
    clear_counters(d);
    if (!c.plan.empty()) write_bytes(d + "/kill.plan", c.plan);
    Trigger trigger = c.trigger ? c.trigger(d) : Trigger();
    GroupResult r = run_group(MARLVEX_BINARY, {c.command}, d, run_env(fake_dir), watched, trigger);
    fs::remove(d + "/kill.plan");
    if (!r.killed && c.trigger && (r.triggered || r.events_lost)) {
      *again = true;
      return o;
    }
    if (!r.killed)
      o.findings.fault("the kill point was not reached (exit code " + std::to_string(r.exit_code) +
                       "): " + r.out);
    check_after_kill(d, o.findings);
    int work = 0;
    std::set<std::string> in_work;
    for (const std::string& n : names_in(d + "/work")) {
      work += ends_with(upper(n), ".PKT");
      in_work.insert(n);
    }
    if (c.command == "IMPORT") {
      for (const FeedBundle& b : feed.bundles)
        if (!fs::exists(d + "/in/" + b.name))
          for (const std::string& p : b.packets)
            if (in_work.count(p) == 0) imported.insert(p);
    }
    left += " [" + std::to_string(work) + " packets in WORK]";
  }
  if (std::getenv("CRASH_KEEP") != nullptr) {
    fs::copy(d, std::string(std::getenv("CRASH_KEEP")) + "/killed",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  clear_counters(d);
  GroupResult done = run_group(MARLVEX_BINARY, {"TOSS"}, d, run_env(fake_dir), {}, nullptr);
  if (done.exit_code != 0)
    o.findings.fault("the complete run ended with " + std::to_string(done.exit_code) + ": " +
                     done.out);
  if (std::getenv("CRASH_KEEP") != nullptr) {
    fs::copy(d, std::string(std::getenv("CRASH_KEEP")) + "/complete",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  o.findings.add(inspect(d, feed, imported, import_ran));
  const Findings& f = o.findings;
  char line[512];
  std::snprintf(
      line, sizeof line,
      "%-13s %-72s%s: %d twice, %d lost-mail duplicates, %d forwarded twice, %d BBS "
      "copies twice, %d echoed back%s",
      k.phase.c_str(), k.name.c_str(), left.c_str(), f.stored_twice, f.lost_duplicates,
      f.forwarded_twice, f.bbs_twice, f.echoed_back,
      f.faults.empty() ? "" : (", " + std::to_string(f.faults.size()) + " FAULTS").c_str());
  o.report = line;
  return o;
}

Outcome run_kill_point(const KillPoint& k, const std::string& template_dir,
                       const std::string& fake_dir, const Feed& feed) {
  // A busy machine may let a run finish between the change and the kill:
  // the point is then tried afresh, a few times at most.
  bool again = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    Outcome o = try_kill_point(k, template_dir, fake_dir, feed, &again);
    if (!again) return o;
  }
  Outcome o;
  o.findings.fault("each kill came after the run had ended");
  o.report = k.phase + " " + k.name + ": not killed in time";
  return o;
}

bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

TEST(Crash, EveryMessageSurvivesAKillAtEachPoint) {
  if (!have("zip") || !have("unzip") || !have("arj"))
    GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
  become_subreaper();
  ScratchDir template_dir;
  Feed feed = build_template(template_dir.path() + "/hub", 170);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string hub = template_dir.path() + "/hub";
  const std::string fake = template_dir.path() + "/fake";
  write_fake_archivers(fake);

  // The run without a kill gives what every installation must end with.
  {
    Outcome clean = run_kill_point({"none", "no kill", {}}, hub, fake, feed);
    for (const std::string& fault : clean.findings.faults) ADD_FAILURE() << "no kill: " << fault;
    ASSERT_TRUE(clean.findings.faults.empty());
    EXPECT_EQ(clean.findings.stored_twice + clean.findings.lost_duplicates +
                  clean.findings.forwarded_twice + clean.findings.bbs_twice +
                  clean.findings.echoed_back,
              0);
  }

  std::vector<KillPoint> points;
  // CRASH_POINT picks the kill points whose name holds its text, for a look at one.
  const char* only = std::getenv("CRASH_POINT");
  for (KillPoint& k : kill_points())
    if (only == nullptr || k.name.find(only) != std::string::npos) points.push_back(k);
  std::vector<Outcome> outcomes(points.size());
  in_parallel(points.size(),
              [&](std::size_t i) { outcomes[i] = run_kill_point(points[i], hub, fake, feed); });

  Findings total;
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::printf("%s\n", outcomes[i].report.c_str());
    for (const std::string& fault : outcomes[i].findings.faults)
      ADD_FAILURE() << points[i].phase << ", " << points[i].name << ": " << fault;
    total.add(outcomes[i].findings);
  }
  std::printf(
      "Kill points: %zu. Feed: %zu messages in %zu bundles of %d packets, %zu BBS messages.\n"
      "Found after the complete runs, over all kill points: %d input messages in their bases "
      "(%zu per kill point, the AreaFix request aside), %d copies stored twice, %d kept again as "
      "duplicates in lost mail; %d forwarded copies delivered, %d more delivered twice; %d BBS "
      "copies delivered, %d more twice; %d imported netmails sent out again; %d unlisted "
      "bundles; %d stale files in the outbound.\n",
      points.size(), feed.messages.size(), feed.bundles.size(), feed.packets, feed.bbs.size(),
      total.messages, feed.messages.size() - 1, total.stored_twice, total.lost_duplicates,
      total.forwarded, total.forwarded_twice, total.bbs_copies, total.bbs_twice, total.echoed_back,
      total.unlisted_bundles, total.stale_files);
  std::fflush(stdout);
}

}  // namespace
}  // namespace marlvex::testing::crash
