// Crash safety of the netmail folder: the mailer left forty netmails for the
// hub in MAIL, an AreaFix request among them and two netmails for another
// system. An IMPORT or a TOSS that takes them in is killed with SIGKILL, at a
// named moment (seen with inotify) or at a moment drawn from the seed; a
// normal IMPORT follows. Then every netmail must be in the netmail base
// exactly once, the request answered once, nothing the run took may be left
// in MAIL (NET_TOSS PCBOARD) or every file must still be there (BOTH), a
// further IMPORT must take none of them again, nothing half-done may be left
// in the installation, and an EXPORT must send none of the imported netmail
// back out.
//
// CRASH_SEED sets the seed of the random kills (a fixed one when unset),
// CRASH_TRIALS their number for each setting and command, CRASH_POINT runs
// only the trials whose name holds its text.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "crash/crash_hub.h"
#include "outbound/stored_message.h"

namespace marlvex::testing::crash {
namespace {

constexpr std::uint64_t kDefaultSeed = 1994030720;
constexpr int kOurs = 40;                // netmails for the hub, the AreaFix request aside
constexpr int kDefaultRandomKills = 10;  // of each command under each setting

// The folder as the mailer left it: file name -> bytes, and what each file is.
struct MailFolder {
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> ours;       // name -> subject, for the hub
  std::map<std::string, std::string> elsewhere;  // name -> subject, for 2:100/77
  std::string areafix;                           // the request's file name
  // Each file's time, two seconds apart from 7 March 1994 20:00 UTC on.
  std::map<std::string, std::int64_t> mtime;
};

std::string stored_file(const outbound::StoredMessage& m, const std::string& text) {
  auto head = outbound::encode_stored_header(m);
  return std::string(head.begin(), head.end()) + text + '\0';
}

MailFolder mail_folder() {
  MailFolder f;
  const std::uint16_t senders[] = {2, 4, 6};
  int n = 0, ours = 0;
  auto add = [&](const std::string& bytes) {
    std::string name = std::to_string(++n) + ".MSG";
    f.files[name] = bytes;
    f.mtime[name] = 763070400 + 2 * n;
    return name;
  };
  while (ours < kOurs || f.areafix.empty() || f.elsewhere.size() < 2) {
    outbound::StoredMessage m;
    m.date = "07 Mar 94  20:00:00";
    m.orig_net = m.dest_net = 100;
    m.dest_node = 9;
    m.attribute = outbound::kAttrPrivate;
    if (n == 14 && f.areafix.empty()) {
      m.from = "Sysop Six";
      m.to = "AreaFix";
      m.subject = "nopass";
      m.orig_node = 6;
      f.areafix = add(stored_file(m, "\x01INTL 2:100/9 2:100/6\r+ECHO3\r"));
      continue;
    }
    if ((n == 6 || n == 29) && f.elsewhere.size() < 2) {
      char subject[16];
      std::snprintf(subject, sizeof subject, "XX%04zu", f.elsewhere.size() + 1);
      m.from = "Sender Four";
      m.to = "Somebody Else";
      m.subject = subject;
      m.orig_node = 4;
      m.dest_node = 77;
      f.elsewhere[add(stored_file(m, "\x01INTL 2:100/77 2:100/4\rNot for the hub.\r"))] = subject;
      continue;
    }
    char subject[16];
    std::snprintf(subject, sizeof subject, "NM%04d", ++ours);
    const std::uint16_t from = senders[ours % 3];
    m.from = "Sender " + std::to_string(from);
    m.to = "Hub Sysop";
    m.subject = subject;
    m.orig_node = from;
    std::string text = "\x01INTL 2:100/9 2:100/" + std::to_string(from) + "\r\x01MSGID: 2:100/" +
                       std::to_string(from) + " " + subject + "\r";
    for (int line = 0; line < 2 + ours % 5; ++line)
      text += "Line " + std::to_string(line) + " of " + subject +
              ", left by the mailer for the hub's netmail base.\r";
    f.ours[add(stored_file(m, text))] = subject;
  }
  return f;
}

enum class Setting { kPcboard, kBoth };

const char* setting_name(Setting s) { return s == Setting::kPcboard ? "PCBOARD" : "BOTH"; }

std::string config_of(const std::string& d, Setting s) {
  return "ORIGIN 2:100/9\n"
         "SYSOP Hub Sysop\n"
         "INTERFACE BINKLEY\n"
         "NET_TOSS " +
         std::string(setting_name(s)) + "\nFILE " + d + "/in\nWORK " + d + "/work\nPACKET " + d +
         "/out\nBAD " + d + "/bad\nMAIL " + d + "/mail\nNET_MAIL " + d + "/net\nLOST_MAIL " + d +
         "/lost\nAREA 1 ECHO1 " + d + "/echo1\nAREA 3 ECHO3 " + d +
         "/echo3\nNODE 2:100/6 1\nCOMPRESS ZIP\n";
}

const char* const kFolders[] = {"in",    "work",  "out", "bad", "mail",
                                "echo1", "echo3", "net", "lost"};

// A fresh installation with the folder in MAIL (the files' times set, which a
// copy would not keep).
bool install(const std::string& d, Setting s, const MailFolder& folder) {
  for (const char* sub : kFolders) fs::create_directories(d + "/" + sub);
  for (const char* base : {"echo1/MSGS", "echo3/MSGS", "net/MATRIX", "lost/LOST"})
    if (run_sync(kPcbmsg, {"create", d + "/" + base}, d).exit_code != 0) return false;
  write_bytes(d + "/MARLVEX.CFG", config_of(d, s));
  for (const auto& [name, bytes] : folder.files) {
    const std::string path = d + "/mail/" + name;
    write_bytes(path, bytes);
    const timespec times[2] = {{folder.mtime.at(name), 0}, {folder.mtime.at(name), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
  }
  return true;
}

std::vector<std::string> watched(const std::string& d) {
  std::vector<std::string> w{d};
  for (const char* sub : kFolders) w.push_back(d + "/" + sub);
  return w;
}

std::vector<std::string> run_env() { return {"TZ=UTC", kNow, "MARLVEX_ADAPTERS=" + kAdapterDir}; }

// A change in the installation: the n-th event of the mask on a file of the
// pattern in the folder ("" for the installation's own); with grown, the
// first change that leaves the file that many bytes longer than it was when
// the moment began to be looked for; with high, the first change of a base
// whose header then gives at least that high message number.
struct Moment {
  std::string folder;
  std::string pattern;
  std::uint32_t mask = 0;
  int nth = 1;
  std::int64_t grown = 0;
  std::int64_t high = 0;
};

std::int64_t high_number(const std::string& msgs_path) {
  const std::string head = read_bytes(msgs_path).substr(0, 12);
  if (head.size() < 12) return -1;
  return msgbase::decode_msg_base_header(
             std::span<const std::uint8_t, 12>(reinterpret_cast<const std::uint8_t*>(head.data()),
                                               12))
      .high;
}

using Trigger = std::function<bool(const FolderEvent&)>;

// The last of the moments, each looked for once the one before it was seen.
Trigger trigger_of(const std::string& d, const std::vector<Moment>& moments) {
  struct Progress {
    std::size_t at = 0;
    int seen = 0;
    std::int64_t start = 0;
  };
  auto p = std::make_shared<Progress>();
  auto folder = [d](const Moment& m) { return m.folder.empty() ? d : d + "/" + m.folder; };
  auto begin = [=](const Moment& m) {
    p->seen = 0;
    p->start = m.grown > 0 ? std::max<std::int64_t>(0, file_size(folder(m) + "/" + m.pattern)) : 0;
  };
  begin(moments.front());
  return [=](const FolderEvent& e) {
    const Moment& m = moments[p->at];
    if (e.folder != folder(m) || !(e.mask & m.mask) ||
        ::fnmatch(m.pattern.c_str(), e.name.c_str(), FNM_CASEFOLD) != 0)
      return false;
    const std::string path = e.folder + "/" + e.name;
    const bool reached = m.high > 0    ? high_number(path) >= m.high
                         : m.grown > 0 ? file_size(path) >= p->start + m.grown
                                       : ++p->seen == m.nth;
    if (!reached) return false;
    if (++p->at == moments.size()) return true;
    begin(moments[p->at]);
    return false;
  };
}

// A named moment to kill at; pcboard_only for those that only happen when
// the taken files leave MAIL.
struct KillPoint {
  std::string name;
  std::vector<Moment> moments;
  bool pcboard_only = false;
};

const std::uint32_t kGone = IN_DELETE | IN_MOVED_FROM;
const std::uint32_t kAppears = IN_CREATE | IN_MOVED_TO;

std::vector<KillPoint> kill_points() {
  const Moment stored{"net", "MATRIX", IN_MODIFY, 1, 1};
  const Moment report{"", "MARLVEX.STA*", kAppears};
  return {
      {"the first netmail written to the netmail base", {stored}},
      {"the netmail base grown by 5 KB", {{"net", "MATRIX", IN_MODIFY, 1, 5000}}},
      {"the netmail base's index written", {{"net", "MATRIX.NDX", IN_MODIFY}}},
      {"the netmail base's numbers count the twentieth message",
       {{"net", "MATRIX", IN_MODIFY, 1, 0, 20}}},
      {"the first *.MSG taken from MAIL", {{"mail", "*.MSG", kGone, 1}}, true},
      {"a middle *.MSG taken from MAIL", {{"mail", "*.MSG", kGone, kOurs / 2}}, true},
      {"the last *.MSG taken from MAIL", {{"mail", "*.MSG", kGone, kOurs + 1}}, true},
      {"MARLVEX.CFG rewritten by AreaFix, in place", {{"", "MARLVEX.CFG", IN_MOVED_TO}}},
      {"the AreaFix reply put into MAIL", {{"mail", "*.MSG", kAppears}}},
      {"MARLVEX.JNL written", {{"", "MARLVEX.JNL", IN_CLOSE_WRITE}}},
      {"MARLVEX.JNL written once a netmail is stored",
       {stored, {"", "MARLVEX.JNL", IN_CLOSE_WRITE}}},
      {"the state file MARLVEX.CNF being written", {{"", "MARLVEX.CNF*.tmp", kAppears}}},
      {"the state file MARLVEX.CNF renamed into place", {{"", "MARLVEX.CNF", IN_MOVED_TO}}},
      {"the report MARLVEX.STA written", {report}},
      // The run's last write: the state file is in place with the last commit.
      {"the report MARLVEX.STA renamed into place", {{"", "MARLVEX.STA", IN_MOVED_TO}}},
  };
}

// How a trial kills its run: at the named moment, or (random) after a share
// of the clean run's length or at a share of its changes, the program alone
// or its whole process group.
struct Trial {
  std::string name;
  Setting setting = Setting::kPcboard;
  std::string command;
  std::vector<Moment> moments;  // named
  bool random = false;
  bool by_time = false;
  double at = 0;
  bool whole_group = true;
};

// A clean run of a setting and command: its length and its changes.
struct Measure {
  std::int64_t elapsed_us = 0;
  int changes = 0;
};

struct Outcome {
  Findings findings;
  std::string how;  // how the kill went
  bool again = false;
  Measure measure;
};

// The netmail base: how many copies of each subject, and the AreaFix entries.
struct NetBase {
  std::map<std::string, int> subjects;
  int requests = 0;  // stored to AREAFIX
  int replies = 0;   // the copies of AreaFix's replies
};

NetBase read_net(const std::string& d) {
  NetBase b;
  for (const StoredMessage& m : read_base(d + "/net/MATRIX")) {
    if (trimmed(m.header.to) == "AREAFIX") {
      ++b.requests;
    } else if (trimmed(m.header.from) == "MARLVEX(AREAFIX)") {
      ++b.replies;
    } else {
      ++b.subjects[trimmed(m.header.subject)];
    }
  }
  return b;
}

std::string subject_of(const std::string& bytes) {
  if (bytes.size() < outbound::kStoredHeaderSize) return "";
  auto h = outbound::decode_stored_header(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return h ? h->subject : "";
}

// The *.MSG files of MAIL that the mailer did not leave there (name -> subject).
std::map<std::string, std::string> written_to_mail(const std::string& d, const MailFolder& folder) {
  std::map<std::string, std::string> out;
  for (const std::string& n : names_in(d + "/mail")) {
    if (!ends_with(upper(n), ".MSG")) continue;
    const std::string bytes = read_bytes(d + "/mail/" + n);
    auto was = folder.files.find(n);
    if (was == folder.files.end() || was->second != bytes) out[n] = subject_of(bytes);
  }
  return out;
}

// After the IMPORT that follows the kill.
void inspect_import(const std::string& d, Setting s, const MailFolder& folder, Findings& f) {
  RunResult check = run_sync(kPcbmsg, {"check", d + "/net/MATRIX"}, d);
  if (check.exit_code != 0 || check.out != "OK\n")
    f.fault("pcbmsg check net/MATRIX: " + check.out + check.err);
  const NetBase net = read_net(d);
  for (const auto& [name, subject] : folder.ours) {
    const int copies = net.subjects.count(subject) ? net.subjects.at(subject) : 0;
    if (copies == 0) {
      ++f.lost;
      f.example("lost", subject + " (mail/" + name + ") is not in the netmail base");
    } else {
      ++f.messages;
    }
    if (copies > 1) {
      f.stored_twice += copies - 1;
      f.example("stored twice",
                subject + " is stored " + std::to_string(copies) + " times in the netmail base");
    }
  }
  for (const auto& [name, subject] : folder.elsewhere)
    if (net.subjects.count(subject) != 0)
      f.fault(subject + " (mail/" + name + "), for another system, is in the netmail base");

  // The request stored once and answered once: its reply's copy in the
  // netmail base, the reply in MAIL, the node's new area in MARLVEX.CFG.
  const std::map<std::string, std::string> written = written_to_mail(d, folder);
  const std::pair<const char*, int> areafix[] = {
      {"the AreaFix request stored in the netmail base", net.requests},
      {"the copy of the AreaFix reply in the netmail base", net.replies},
      {"the AreaFix reply in MAIL", static_cast<int>(written.size())}};
  for (const auto& [what, n] : areafix) {
    if (n == 0) {
      ++f.lost;
      f.example("lost", std::string(what) + " is missing");
    } else if (n > 1) {
      f.areafix_twice += n - 1;
      f.example("AreaFix twice", std::string(what) + ": " + std::to_string(n) + " times");
    }
  }
  for (const auto& [name, subject] : written)
    if (subject.rfind("NM", 0) == 0 || subject.rfind("XX", 0) == 0)
      f.fault("mail/" + name + " carries the mailer's " + subject + " after an IMPORT");
  if (read_bytes(d + "/MARLVEX.CFG").find("2:100/6  1,3") == std::string::npos)
    f.fault("the AreaFix request did not add ECHO3 to 2:100/6:\n" + read_bytes(d + "/MARLVEX.CFG"));

  // MAIL: with PCBOARD every taken file is gone, with BOTH every one is
  // there as it was; the files for another system stay in either case.
  for (const auto& [name, bytes] : folder.files) {
    const std::string path = d + "/mail/" + name;
    const bool there = fs::exists(path) && read_bytes(path) == bytes;
    const bool taken = folder.elsewhere.count(name) == 0;
    if (s == Setting::kPcboard && taken && there) {
      ++f.leftovers;
      f.example("left", "mail/" + name + " is taken in but still in MAIL");
    } else if ((s == Setting::kBoth || !taken) && !there) {
      f.fault("mail/" + name +
              (taken ? ", which BOTH leaves for the mailer,"
                     : ", for another "
                       "system,") +
              " is gone or changed");
    }
  }

  // Nothing else: no temporary file, no intent record, nothing in FILE,
  // WORK, BAD or the outbound.
  std::vector<std::string> all;
  for (const std::string& n : names_in(d)) {
    if (!fs::is_directory(d + "/" + n)) {
      all.push_back(n);
      continue;
    }
    for (const std::string& m : names_in(d + "/" + n)) all.push_back(n + "/" + m);
  }
  for (const std::string& rel : all) {
    if (rel == ".run.output" || is_installation_file(rel)) continue;
    ++f.leftovers;
    f.example("left", rel);
  }
}

// After a further IMPORT: what it took in again.
void inspect_second_import(const NetBase& before, const NetBase& after, Findings& f) {
  for (const auto& [subject, copies] : after.subjects) {
    const int had = before.subjects.count(subject) ? before.subjects.at(subject) : 0;
    if (copies > had) {
      f.stored_twice += copies - had;
      f.example("taken again", subject + " is taken in again by a further IMPORT");
    }
  }
  if (after.requests + after.replies > before.requests + before.replies) {
    f.areafix_twice += after.requests + after.replies - before.requests - before.replies;
    f.example("taken again", "the AreaFix request is taken in again by a further IMPORT");
  }
}

// After the EXPORT: nothing the imports stored goes out again, neither into
// MAIL nor into the outbound.
void inspect_export(const std::string& d, const MailFolder& folder,
                    const std::map<std::string, std::string>& written_before, Findings& f) {
  for (const auto& [name, subject] : written_to_mail(d, folder)) {
    if (written_before.count(name) != 0) continue;
    ++f.echoed_back;
    f.example("echoed back", "the EXPORT wrote " + (subject.empty() ? "a message" : subject) +
                                 " into mail/" + name);
  }
  for (const std::string& n : names_in(d + "/out")) {
    const std::string path = d + "/out/" + n;
    std::vector<std::string> packets;
    if (ends_with(upper(n), ".PKT"))
      packets.push_back(read_bytes(path));
    else if (is_bundle_name(n))
      packets = unpack_bundle(path, d + "/.unpack", f);
    for (const std::string& p : packets)
      for (const PacketMessage& m : packet_messages_of(p, "out/" + n, f)) {
        ++f.echoed_back;
        f.example("echoed back", "the EXPORT sent " + m.subject + " out in out/" + n);
      }
  }
}

std::string counts(const Findings& f) {
  std::string s = "lost " + std::to_string(f.lost) + ", duplicated " +
                  std::to_string(f.duplicated()) + " (stored twice " +
                  std::to_string(f.stored_twice) + ", AreaFix twice " +
                  std::to_string(f.areafix_twice) + ", echoed back " +
                  std::to_string(f.echoed_back) + "), left over " + std::to_string(f.leftovers);
  if (!f.faults.empty()) s += ", " + std::to_string(f.faults.size()) + " faults";
  return s;
}

bool found_something(const Findings& f) {
  return !f.faults.empty() || f.lost + f.duplicated() + f.leftovers > 0;
}

bool runs_ok(const std::string& command, const std::string& d, Findings& f) {
  RunResult r = run_sync(MARLVEX_BINARY, {command}, d, run_env());
  if (r.exit_code != 0)
    f.fault("the " + command + " after the kill ended with " + std::to_string(r.exit_code) + ": " +
            r.out.substr(0, 600));
  return r.exit_code == 0;
}

// One go at the trial; again when the run ended before the kill landed.
Outcome try_trial(const Trial& t, const MailFolder& folder, const Measure& clean) {
  Outcome o;
  ScratchDir scratch;
  const std::string d = scratch.path() + "/hub";
  if (!install(d, t.setting, folder)) {
    o.findings.fault("the installation could not be made");
    return o;
  }
  const bool kill = t.random || !t.moments.empty();
  if (t.random || !kill) {
    KillAt at;
    at.whole_group = t.whole_group;
    char how[96] = "";
    if (t.random && t.by_time) {
      at.delay_us = static_cast<std::int64_t>(t.at * static_cast<double>(clean.elapsed_us));
      std::snprintf(how, sizeof how, "after %.1f of %.1f ms", at.delay_us / 1000.0,
                    clean.elapsed_us / 1000.0);
    } else if (t.random) {
      at.nth_change = 1 + static_cast<int>(t.at * clean.changes);
      std::snprintf(how, sizeof how, "at change %d of %d", at.nth_change, clean.changes);
    }
    KilledRun r = run_killed(MARLVEX_BINARY, {t.command}, d, run_env(), watched(d), at);
    o.measure = {r.elapsed_us, r.changes};
    o.how = std::string(how) + (t.random ? (t.whole_group ? ", group" : ", alone") : "");
    if (kill && !r.result.killed) {
      o.again = true;
      return o;
    }
    if (!kill && r.result.exit_code != 0)
      o.findings.fault(t.command + " without a kill ended with " +
                       std::to_string(r.result.exit_code) + ": " + r.result.out);
  } else {
    GroupResult r =
        run_group(MARLVEX_BINARY, {t.command}, d, run_env(), watched(d), trigger_of(d, t.moments));
    if (!r.killed && (r.triggered || r.events_lost)) {
      o.again = true;
      return o;
    }
    if (!r.killed) {
      o.findings.fault("the kill point was not reached (exit code " + std::to_string(r.exit_code) +
                       ")");
      o.how = "not reached";
    } else {
      o.how = "killed";
    }
  }
  if (kill) check_after_kill(d, o.findings, false);

  if (!runs_ok("IMPORT", d, o.findings)) return o;
  inspect_import(d, t.setting, folder, o.findings);
  const NetBase before = read_net(d);
  const std::map<std::string, std::string> written = written_to_mail(d, folder);
  if (!runs_ok("IMPORT", d, o.findings)) return o;
  inspect_second_import(before, read_net(d), o.findings);
  if (!runs_ok("EXPORT", d, o.findings)) return o;
  inspect_export(d, folder, written, o.findings);
  return o;
}

Outcome run_trial(Trial t, const MailFolder& folder, const Measure& clean) {
  // A busy machine makes runs slower or quicker than the clean one: a kill
  // that came too late is tried again earlier, down to a few hundredths.
  for (int attempt = 0; attempt < 10; ++attempt) {
    Outcome o = try_trial(t, folder, clean);
    if (!o.again) {
      if (attempt > 0) o.how += ", try " + std::to_string(attempt + 1);
      return o;
    }
    if (t.random) t.at *= 0.7;
  }
  Outcome o;
  o.findings.fault("every kill came after the run had ended");
  o.how = "too late";
  return o;
}

std::uint64_t seed_from_environment() {
  const char* s = std::getenv("CRASH_SEED");
  return s != nullptr && *s ? std::strtoull(s, nullptr, 0) : kDefaultSeed;
}

int random_kills_from_environment() {
  const char* s = std::getenv("CRASH_TRIALS");
  return s != nullptr && *s ? std::max(0, std::atoi(s)) : kDefaultRandomKills;
}

TEST(NetmailFolderKill, EveryNetmailOnceAfterAKill) {
  become_subreaper();
  const std::uint64_t seed = seed_from_environment();
  std::printf("Seed %" PRIu64 "; to repeat: CRASH_SEED=%" PRIu64
              " ctest -R NetmailFolderKill -V (CRASH_POINT=TEXT for some trials)\n",
              seed, seed);
  const MailFolder folder = mail_folder();
  const Setting settings[] = {Setting::kPcboard, Setting::kBoth};
  const char* const commands[] = {"IMPORT", "TOSS"};

  // Without a kill, each setting and command finds nothing; the lengths and
  // changes of these runs are what the random kills are drawn over.
  std::map<std::string, Measure> measures;
  std::vector<Trial> clean;
  for (Setting s : settings)
    for (const char* c : commands) clean.push_back({"no kill", s, c, {}});
  std::vector<Outcome> clean_outcomes(clean.size());
  // Fewer at once than the other kill tests: these trials are short, and
  // a kill timed by the clock needs the machine not too busy.
  constexpr unsigned kMostWorkers = 6;
  in_parallel(
      clean.size(),
      [&](std::size_t i) { clean_outcomes[i] = run_trial(clean[i], folder, Measure{}); },
      kMostWorkers);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const Findings& f = clean_outcomes[i].findings;
    const std::string key = std::string(setting_name(clean[i].setting)) + " " + clean[i].command;
    EXPECT_FALSE(found_something(f)) << key << " without a kill: " << counts(f) << f.listed();
    EXPECT_EQ(f.messages, kOurs) << key;
    measures[key] = clean_outcomes[i].measure;
    std::printf("%-15s without a kill: %6.1f ms, %4d changes\n", key.c_str(),
                clean_outcomes[i].measure.elapsed_us / 1000.0, clean_outcomes[i].measure.changes);
  }
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::vector<Trial> trials;
  const int random_kills = random_kills_from_environment();
  std::uint64_t case_number = 0;
  for (Setting s : settings)
    for (const char* c : commands) {
      ++case_number;
      for (const KillPoint& k : kill_points())
        if (s == Setting::kPcboard || !k.pcboard_only) trials.push_back({k.name, s, c, k.moments});
      std::mt19937_64 rnd(seed ^ (0x9E3779B97F4A7C15ull * case_number));
      for (int i = 0; i < random_kills; ++i) {
        Trial t{"random " + std::to_string(i + 1), s, c, {}};
        t.random = true;
        t.by_time = (rnd() & 1) != 0;
        t.whole_group = (rnd() & 1) != 0;
        t.at = static_cast<double>(rnd() >> 11) * 0x1.0p-53;
        trials.push_back(t);
      }
    }
  if (const char* only = std::getenv("CRASH_POINT"))
    std::erase_if(trials, [&](const Trial& t) { return t.name.find(only) == std::string::npos; });

  std::vector<Outcome> outcomes(trials.size());
  in_parallel(trials.size(), [&](std::size_t i) {
    const Trial& t = trials[i];
    outcomes[i] =
        run_trial(t, folder, measures.at(std::string(setting_name(t.setting)) + " " + t.command));
  }, kMostWorkers);

  Findings total;
  int with_findings = 0;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    const Trial& t = trials[i];
    const Findings& f = outcomes[i].findings;
    const std::string what = std::string(setting_name(t.setting)) + " " + t.command +
                             " killed at " + t.name + " (" + outcomes[i].how + ")";
    std::printf("%-7s %-6s %-52s %-30s: %s\n", setting_name(t.setting), t.command.c_str(),
                t.name.c_str(), outcomes[i].how.c_str(), counts(f).c_str());
    if (found_something(f)) {
      ++with_findings;
      ADD_FAILURE() << "CRASH_SEED=" << seed << ", " << what << ": " << counts(f) << f.listed();
    }
    total.add(f);
  }
  std::printf("%zu trials, %d with findings; over all: %s\n", trials.size(), with_findings,
              counts(total).c_str());
  std::fflush(stdout);
}

}  // namespace
}  // namespace marlvex::testing::crash
