// Exactly once across kills at random moments: a hub runs a sequence of
// EXPORT, TOSS, IMPORT and TOSS over bundles that arrive between the runs
// and BBS messages written between them, and in each trial one EXPORT,
// IMPORT or TOSS of the sequence is killed with SIGKILL at a moment drawn
// from the seed: after a delay (a share of that run's length when nothing
// kills it) or at the n-th change in the installation's folders, the
// program alone (its archivers go on) or with its whole process group. The
// rest of the sequence and a complete TOSS follow, and then every message
// must be stored once where it belongs, every link must get each forwarded
// and exported copy once, nothing imported may go out again, and nothing
// may be left in the installation that a finished run has no use for.
//
// CRASH_SEED sets the seed (a fixed one when unset), CRASH_TRIALS the number
// of trials, CRASH_TRIAL=N[,M...] runs only those, and CRASH_KEEP=DIR keeps
// the installation of every trial with findings in DIR/trial-N (as the kill
// left it, and after the complete run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "crash/crash_hub.h"

namespace marlvex::testing::crash {
namespace {

constexpr std::uint64_t kDefaultSeed = 1994030721;
constexpr int kDefaultTrials = 120;
constexpr int kPerPacket = 120;

// The numbers of a trial come from the seed and the trial's number alone,
// so that a trial draws the same whichever worker runs it.
std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double unit(std::uint64_t& s) { return static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53; }

// A run of the sequence, and what comes before it: bundles that arrive in
// FILE (indexes into the feed's bundles) and messages the BBS's users write.
struct Step {
  std::string command;
  std::vector<std::size_t> bundles;
  std::vector<std::string> posts;  // BBS message ids
  bool killable = true;
};

struct Hub {
  std::string dir;    // the installation every trial copies
  std::string spool;  // the bundles, until they arrive
  Feed feed;
  std::map<std::string, std::string> posts;  // every BBS message: id -> area
  std::vector<Step> steps;
  std::set<std::string> imported;  // the packets that the IMPORT of the sequence tosses
};

std::string base_of(const std::string& area) {
  return area == "ECHO1" ? "echo1/MSGS" : area == "ECHO2" ? "echo2/MSGS" : "echo3/MSGS";
}

std::string post_id(int n) { return std::string(n < 10 ? "BBS0" : "BBS") + std::to_string(n); }

bool post(const std::string& d, const std::string& id, const std::string& area) {
  RunResult r = run_sync(
      kPcbmsg,
      {"post", d + "/" + base_of(area), "--subject", id, "--date", "03-07-94", "--time", "20:00"},
      d, {}, "Written on the BBS: " + id + "\n");
  return r.exit_code == 0;
}

void pack(const std::string& pack_dir, const FeedBundle& b, const std::string& packet_name,
          const std::string& bytes) {
  write_bytes(pack_dir + "/" + packet_name, bytes);
  const std::string archiver = links()[b.link].archiver;
  run_ok(kAdapterDir + "/" + archiver,
         {archiver == "ARJ" ? "M" : "-M", pack_dir + "/" + b.name, pack_dir + "/" + packet_name},
         pack_dir);
}

// A last bundle from 100/2: a packet of new messages, and one that sends
// again, unchanged but for a SEEN-BY that already holds 100/4 (so that no
// link is owed a copy), messages of the DUPE area ECHO2 that came before:
// from the first bundle, from the one the IMPORT tosses, and from the
// packet before it in this bundle.
void add_resend_bundle(const std::string& hub, Feed& feed) {
  const std::string pack_dir = hub + "/pack";
  fs::create_directories(pack_dir);
  FeedBundle b{"0000FFF9.SA0", 0, {}};
  Lcg rnd{4242};
  char name[32];
  std::snprintf(name, sizeof name, "P%07d.PKT", ++feed.packets);
  std::vector<TestMessage> fresh;
  for (const FeedMessage& m : packet_messages(feed, name, 0, kPerPacket, rnd, false)) {
    fresh.push_back(packed_message(m, rnd));
    feed.packed[m.id] = fresh.back();
  }
  pack(pack_dir, b, name, packet_of(fresh, header_from(links()[0].node)));
  b.packets.push_back(name);

  std::set<std::string> from_packets;
  for (std::size_t i : {std::size_t{0}, std::size_t{3}})
    from_packets.insert(feed.bundles[i].packets.begin(), feed.bundles[i].packets.end());
  from_packets.insert(name);
  std::map<std::string, int> taken;  // packet -> resends taken from it
  std::vector<TestMessage> again;
  int n = 0;
  for (const FeedMessage& m : feed.messages) {
    if (m.link != 0 || m.kind != Kind::kEcho || m.area != "ECHO2" ||
        from_packets.count(m.packet) == 0 || ++n % 3 != 0 || taken[m.packet]++ >= 8)
      continue;
    TestMessage t = feed.packed.at(m.id);
    const std::string seen = "\rSEEN-BY: 100/2\r";
    t.text.replace(t.text.find(seen), seen.size(), "\rSEEN-BY: 100/2 4\r");
    again.push_back(t);
    ++feed.resent[m.id];
  }
  std::snprintf(name, sizeof name, "P%07d.PKT", ++feed.packets);
  pack(pack_dir, b, name, packet_of(again, header_from(links()[0].node)));
  b.packets.push_back(name);
  fs::rename(pack_dir + "/" + b.name, hub + "/in/" + b.name);
  feed.bundles.push_back(b);
  fs::remove_all(pack_dir);
}

// The hub: the crash test's installation and feed, more BBS messages, the
// bundle of resent messages, and the sequence. The first EXPORT sends the
// BBS's first twenty messages; the first TOSS takes three bundles and the
// BBS's next six; the IMPORT takes two bundles; the second TOSS the BBS's
// last six (none in ECHO3, which the AreaFix request in its bundles adds for
// 100/6) and the last two bundles; the complete TOSS finds nothing to do.
void build_hub(Hub& h, const std::string& root) {
  h.dir = root + "/hub";
  h.spool = root + "/spool";
  h.feed = build_template(h.dir, kPerPacket);
  add_resend_bundle(h.dir, h.feed);
  fs::create_directories(h.spool);
  for (const FeedBundle& b : h.feed.bundles)
    fs::rename(h.dir + "/in/" + b.name, h.spool + "/" + b.name);
  h.posts = h.feed.bbs;
  const char* areas[] = {"ECHO1", "ECHO2", "ECHO3"};
  int next = static_cast<int>(h.posts.size()) + 1;
  for (int i = 0; next <= 20; ++i, ++next) {
    h.posts[post_id(next)] = areas[i % 3];
    if (!post(h.dir, post_id(next), areas[i % 3])) ADD_FAILURE() << "pcbmsg post " << next;
  }
  std::vector<std::string> second, third;
  for (int i = 0; i < 6; ++i, ++next) {
    second.push_back(post_id(next));
    h.posts[second.back()] = areas[i % 3];
  }
  for (int i = 0; i < 6; ++i, ++next) {
    third.push_back(post_id(next));
    h.posts[third.back()] = areas[i % 2];
  }
  h.steps = {{"EXPORT", {}, {}, true},
             {"TOSS", {0, 1, 2}, second, false},
             {"IMPORT", {3, 4}, {}, true},
             {"TOSS", {5, 6}, third, true},
             {"TOSS", {}, {}, false}};
  for (const Step& step : h.steps)
    if (step.command == "IMPORT")
      for (std::size_t i : step.bundles)
        h.imported.insert(h.feed.bundles[i].packets.begin(), h.feed.bundles[i].packets.end());
}

// What a trial does: the step it kills (none: -1), how and when.
struct Plan {
  int trial = -1;
  int step = -1;
  bool by_time = false;
  double at = 0;  // the share of the clean run's length, or of its changes
  bool whole_group = true;
};

// A clean run of each step: its length and the changes seen in it.
struct Measure {
  std::vector<std::int64_t> elapsed_us;
  std::vector<int> changes;
};

struct Outcome {
  Findings findings;
  bool killed = false;
  std::string kill;  // how the kill went, for the report
  Measure measure;
};

std::vector<std::string> run_env() {
  const char* path = std::getenv("PATH");
  return {"TZ=UTC", kNow, "MARLVEX_ADAPTERS=" + kAdapterDir,
          std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
}

std::vector<std::string> watched(const std::string& d) {
  std::vector<std::string> w{d};
  for (const char* sub :
       {"in", "work", "out", "bad", "mail", "echo1", "echo2", "echo3", "net", "lost"})
    w.push_back(d + "/" + sub);
  return w;
}

// Where CRASH_KEEP keeps the installations of a trial, or nothing.
std::string kept(int trial) {
  const char* to = std::getenv("CRASH_KEEP");
  return to != nullptr && trial >= 0 ? std::string(to) + "/trial-" + std::to_string(trial) : "";
}

void keep(const std::string& d, int trial, const std::string& as) {
  std::string dir = kept(trial);
  if (dir.empty()) return;
  if (as == "killed") fs::remove_all(dir);
  fs::create_directories(dir + "/" + as);
  fs::copy(d, dir + "/" + as, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

bool found_something(const Findings& f) {
  return !f.faults.empty() || f.lost + f.duplicated() + f.leftovers > 0;
}

// One go at the plan; nullopt when the run meant to be killed ended first.
std::optional<Outcome> try_plan(const Hub& h, const Plan& p, const Measure& clean) {
  Outcome o;
  ScratchDir scratch;
  const std::string d = scratch.path() + "/hub";
  fs::copy(h.dir, d, fs::copy_options::recursive);
  write_bytes(d + "/MARLVEX.CFG", config_text(d));
  for (std::size_t s = 0; s < h.steps.size(); ++s) {
    const Step& step = h.steps[s];
    for (std::size_t b : step.bundles)
      fs::copy_file(h.spool + "/" + h.feed.bundles[b].name, d + "/in/" + h.feed.bundles[b].name);
    for (const std::string& id : step.posts)
      if (!post(d, id, h.posts.at(id))) o.findings.fault("pcbmsg post " + id + " failed");
    KillAt at;
    char how[160] = "";
    if (static_cast<int>(s) == p.step) {
      at.whole_group = p.whole_group;
      if (p.by_time) {
        at.delay_us = static_cast<std::int64_t>(p.at * static_cast<double>(clean.elapsed_us[s]));
        std::snprintf(how, sizeof how, "after %6.1f of %6.1f ms", at.delay_us / 1000.0,
                      clean.elapsed_us[s] / 1000.0);
      } else {
        at.nth_change = 1 + static_cast<int>(p.at * clean.changes[s]);
        std::snprintf(how, sizeof how, "at change %5d of %5d", at.nth_change, clean.changes[s]);
      }
    }
    KilledRun r = run_killed(MARLVEX_BINARY, {step.command}, d, run_env(), watched(d), at);
    o.measure.elapsed_us.push_back(r.elapsed_us);
    o.measure.changes.push_back(r.changes);
    if (static_cast<int>(s) == p.step) {
      if (!r.result.killed) return std::nullopt;
      o.killed = true;
      o.kill = std::string(how) + (p.whole_group ? ", group" : ", alone");
      check_after_kill(d, o.findings, false);
      keep(d, p.trial, "killed");
    } else if (r.result.exit_code != 0) {
      o.findings.fault("step " + std::to_string(s + 1) + ", " + step.command + ", ended with " +
                       std::to_string(r.result.exit_code) + ": " + r.result.out);
    }
  }
  Expectations x;
  x.strict = false;
  x.bbs = h.posts;
  // IMPORT does not forward; what a killed IMPORT leaves, TOSS may forward.
  const bool import_killed =
      p.step >= 0 && h.steps[static_cast<std::size_t>(p.step)].command == "IMPORT";
  for (const std::string& packet : h.imported) {
    x.forwarding[packet].least = 0;
    x.forwarding[packet].most = import_killed ? 1 : 0;
  }
  o.findings.add(inspect_installation(d, h.feed, x));
  const Findings& f = o.findings;
  if (found_something(f)) keep(d, p.trial, "complete");
  return o;
}

// Runs the plan; a kill that came after the run's own end is tried again a
// little earlier, a few times at most.
Outcome run_plan(const Hub& h, Plan p, const Measure& clean) {
  for (int attempt = 0; attempt < 6; ++attempt, p.at *= 0.7) {
    if (std::optional<Outcome> o = try_plan(h, p, clean)) {
      if (attempt > 0) o->kill += ", try " + std::to_string(attempt + 1);
      if (!found_something(o->findings) && !kept(p.trial).empty()) fs::remove_all(kept(p.trial));
      return *o;
    }
  }
  Outcome o;
  o.findings.fault("every kill came after the run had ended");
  return o;
}

std::uint64_t seed_from_environment() {
  const char* s = std::getenv("CRASH_SEED");
  return s != nullptr && *s ? std::strtoull(s, nullptr, 0) : kDefaultSeed;
}

int trials_from_environment() {
  const char* s = std::getenv("CRASH_TRIALS");
  return s != nullptr && *s ? std::max(1, std::atoi(s)) : kDefaultTrials;
}

std::set<int> chosen_trials() {
  std::set<int> only;
  const char* s = std::getenv("CRASH_TRIAL");
  if (s == nullptr) return only;
  std::stringstream in(s);
  for (std::string n; std::getline(in, n, ',');)
    if (!n.empty()) only.insert(std::atoi(n.c_str()));
  return only;
}

// The trials' plans: the killable steps in turn, the rest drawn.
std::vector<Plan> plans(const Hub& h, std::uint64_t seed, int trials) {
  std::vector<int> killable;
  for (std::size_t s = 0; s < h.steps.size(); ++s)
    if (h.steps[s].killable) killable.push_back(static_cast<int>(s));
  std::vector<Plan> out;
  for (int t = 0; t < trials; ++t) {
    std::uint64_t s = seed ^ (0xD1B54A32D192ED03ull * static_cast<std::uint64_t>(t + 1));
    Plan p;
    p.trial = t;
    p.step = killable[static_cast<std::size_t>(t) % killable.size()];
    p.by_time = (splitmix(s) & 1) != 0;
    p.whole_group = (splitmix(s) & 1) != 0;
    p.at = unit(s);
    out.push_back(p);
  }
  return out;
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The counts of the findings; `brief` names only the kinds of copies twice found.
std::string counts(const Findings& f, bool brief = false) {
  const std::pair<const char*, int> twice[] = {
      {"stored twice", f.stored_twice},       {"lost-mail duplicates", f.lost_duplicates},
      {"forwarded twice", f.forwarded_twice}, {"BBS copies twice", f.bbs_twice},
      {"echoed back", f.echoed_back},         {"AreaFix twice", f.areafix_twice}};
  std::string kinds;
  for (const auto& [name, n] : twice)
    if (!brief || n > 0)
      kinds += (kinds.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n);
  std::string s = "lost " + std::to_string(f.lost) + ", duplicated " +
                  std::to_string(f.duplicated()) + (kinds.empty() ? "" : " (" + kinds + ")") +
                  ", left over " + std::to_string(f.leftovers);
  if (!f.faults.empty()) s += ", " + std::to_string(f.faults.size()) + " faults";
  return s;
}

bool have(const char* tool) {
  return run_program("sh", {"-c", std::string("command -v ") + tool}, "/tmp").exit_code == 0;
}

TEST(RandomKill, EveryMessageExactlyOnce) {
  if (!have("zip") || !have("unzip") || !have("arj"))
    GTEST_FAIL() << "zip, unzip and arj are needed (apt-get install zip unzip arj)";
  become_subreaper();
  const std::uint64_t seed = seed_from_environment();
  const int trials = trials_from_environment();
  std::printf("Seed %" PRIu64 "; to repeat: CRASH_SEED=%" PRIu64
              " ctest -R RandomKill -V (CRASH_TRIAL=N for one trial, CRASH_KEEP=DIR to keep "
              "it)\n",
              seed, seed);
  std::fflush(stdout);
  ScratchDir root;
  Hub h;
  build_hub(h, root.path());
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The sequence without a kill, once per worker side by side (as the
  // trials run): it must find nothing, and its runs' lengths and changes
  // are what the kills are drawn over.
  std::vector<Outcome> clean(8);
  in_parallel(clean.size(), [&](std::size_t i) { clean[i] = run_plan(h, Plan{}, Measure{}); });
  Measure measure;
  for (std::size_t s = 0; s < h.steps.size(); ++s) {
    std::vector<std::int64_t> elapsed;
    std::vector<int> changes;
    for (const Outcome& o : clean) {
      elapsed.push_back(o.measure.elapsed_us.at(s));
      changes.push_back(o.measure.changes.at(s));
    }
    measure.elapsed_us.push_back(median(elapsed));
    measure.changes.push_back(median(changes));
    std::printf("Step %zu, %-6s without a kill: %7.1f ms, %5d changes\n", s + 1,
                h.steps[s].command.c_str(), measure.elapsed_us[s] / 1000.0, measure.changes[s]);
  }
  // What a finished sequence holds, counted from the feed: every message
  // stored, a copy for each link carrying the area of all echomail that a
  // TOSS takes, and of each BBS message.
  int stored = 0, copies = 0, bbs_copies = 0;
  auto carried_by = [](const std::string& area, int sender) {
    int n = 0;
    for (std::size_t i = 0; i < links().size(); ++i)
      n += static_cast<int>(i) != sender &&
           std::count(links()[i].areas.begin(), links()[i].areas.end(), area) != 0;
    return n;
  };
  for (const FeedMessage& m : h.feed.messages) {
    stored += m.kind != Kind::kAreafix;
    if (m.kind == Kind::kEcho && h.imported.count(m.packet) == 0)
      copies += carried_by(m.area, m.link);
  }
  for (const auto& [id, area] : h.posts) bbs_copies += carried_by(area, -1);
  for (const Outcome& o : clean) {
    const Findings& f = o.findings;
    EXPECT_TRUE(f.faults.empty() && f.lost == 0 && f.duplicated() == 0 && f.leftovers == 0)
        << "the sequence without a kill: " << counts(f) << f.listed();
    EXPECT_EQ(f.messages, stored);
    EXPECT_EQ(f.forwarded, copies);
    EXPECT_EQ(f.bbs_copies, bbs_copies);
  }
  std::printf(
      "Without a kill: %d messages stored, %zu of them sent again and kept as "
      "duplicates, %d forwarded copies and %d BBS copies at the links.\n",
      stored, h.feed.resent.size(), copies, bbs_copies);
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::set<int> only = chosen_trials();
  std::vector<Plan> chosen;
  for (const Plan& p : plans(h, seed, trials))
    if (only.empty() || only.count(p.trial) != 0) chosen.push_back(p);
  std::vector<Outcome> outcomes(chosen.size());
  in_parallel(chosen.size(), [&](std::size_t i) { outcomes[i] = run_plan(h, chosen[i], measure); });

  struct Total {
    int trials = 0;
    int with_findings = 0;
    Findings f;
  };
  std::map<std::string, Total> totals;
  Total all;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const Plan& p = chosen[i];
    const Findings& f = outcomes[i].findings;
    const std::string& command = h.steps[static_cast<std::size_t>(p.step)].command;
    bool found = found_something(f);
    std::printf("trial %3d  step %d %-6s killed %-34s: %s\n", p.trial, p.step + 1, command.c_str(),
                outcomes[i].kill.c_str(), counts(f, true).c_str());
    for (Total* t : {&totals[command], &all}) {
      ++t->trials;
      t->with_findings += found ? 1 : 0;
      t->f.add(f);
    }
    if (found)
      ADD_FAILURE() << "CRASH_SEED=" << seed << " CRASH_TRIAL=" << p.trial << ": " << command
                    << " (step " << p.step + 1 << ") killed " << outcomes[i].kill << ": "
                    << counts(f) << f.listed();
  }
  std::printf(
      "Feed: %zu messages in %zu bundles of %d packets (%zu sent twice), %zu BBS messages.\n",
      h.feed.messages.size(), h.feed.bundles.size(), h.feed.packets, h.feed.resent.size(),
      h.posts.size());
  for (const auto& [command, t] : totals)
    std::printf("%-6s killed in %3d trials, %3d with findings: %s\n", command.c_str(), t.trials,
                t.with_findings, counts(t.f).c_str());
  std::printf("All    %3d trials, %3d with findings: %s\n", all.trials, all.with_findings,
              counts(all.f).c_str());
  std::printf("Seed %" PRIu64 "; to repeat: CRASH_SEED=%" PRIu64 " ctest -R RandomKill -V\n", seed,
              seed);
  std::fflush(stdout);
}

}  // namespace
}  // namespace marlvex::testing::crash
