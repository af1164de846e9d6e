// Test support for the crash test: a hub 2:100/9 with three links and a
// feed of a few thousand messages in several bundles, and the inspection of
// what an installation holds after its runs.
//
// The links: 2:100/2 (ZIP, areas 1-3), 2:100/4 (ARJ, areas 1 and 2) and
// 2:100/6 (ZIP, area 1; its AreaFix request in the feed adds area 3). Areas:
// 1 ECHO1 and 3 ECHO3 (which also has a PCBoard 15 .IDX) are plain, 2 ECHO2
// checks duplicates. The feed also holds echomail of an unknown area
// (NOWHERE, for the lost-mail base) and netmail to the hub. Every message
// carries a subject of its own ("CR00001" ...), which is how it is found
// again, in the bases and in the packets the links get. The BBS has a few
// messages of its own in ECHO1 and ECHO2 to export ("BBS01" ...).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash/process_group.h"
#include "outbound/packets.h"
#include "import/packet_builder.h"
#include "msgbase/base_format.h"
#include "support/run_binary.h"
#include "util/bytes.h"

namespace marlvex::testing::crash {

// Runs job(0) .. job(jobs - 1), each once, on a few threads (at most
// most_workers, at least two): trials that each own their installation.
template <typename Job>
void in_parallel(std::size_t jobs, const Job& job, unsigned most_workers = 8) {
  std::mutex mutex;
  std::size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == jobs) return;
        i = next++;
      }
      job(i);
    }
  };
  const unsigned workers =
      std::max(2u, std::min(most_workers, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers && w < jobs; ++w) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
}

namespace fs = std::filesystem;

inline const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";
inline const std::string kAdapterDir = std::string(MARLVEX_SOURCE_DIR) + "/adapters";
// Monday 7 March 1994, 21:05:30 UTC: every run of every installation names
// its packets and bundles alike, so a run after a crash meets the names of
// the run that was killed.
inline const std::string kNow = "MARLVEX_NOW=763074330";

struct Link {
  std::uint16_t node;
  const char* archiver;  // the adapter that packs and unpacks its bundles
  std::vector<std::string> areas;
};

inline const std::vector<Link>& links() {
  static const std::vector<Link> l{{2, "PKZIP", {"ECHO1", "ECHO2", "ECHO3"}},
                                   {4, "ARJ", {"ECHO1", "ECHO2"}},
                                   {6, "PKZIP", {"ECHO1"}}};
  return l;
}

enum class Kind { kEcho, kLost, kNetmail, kAreafix };

struct FeedMessage {
  std::string id;  // the subject
  int link = 0;    // index into links()
  Kind kind = Kind::kEcho;
  std::string area;    // ECHO1, ECHO2, ECHO3 or NOWHERE
  std::string packet;  // the packet that carries it
};

struct FeedBundle {
  std::string name;
  int link = 0;
  std::vector<std::string> packets;
};

struct Feed {
  std::vector<FeedMessage> messages;
  std::vector<FeedBundle> bundles;         // in the order the import unpacks them
  std::map<std::string, std::string> bbs;  // BBS message id -> area
  int packets = 0;
  std::map<std::string, TestMessage> packed;  // message id -> the message as packed
  // Messages sent once more, unchanged but for their SEEN-BY, into the DUPE
  // area: id -> how many times; each copy is kept as a duplicate in lost mail.
  std::map<std::string, int> resent;
};

// A deterministic sequence of numbers, so that every build makes one feed.
struct Lcg {
  std::uint32_t s = 12345;
  std::uint32_t next(std::uint32_t n) {
    s = s * 1103515245u + 12345u;
    return (s >> 16) % n;
  }
};

inline std::string header_from(std::uint16_t node) {
  outbound::PacketHeader h;
  h.orig_zone = 2;
  h.orig_net = 100;
  h.orig_node = node;
  h.dest_zone = 2;
  h.dest_net = 100;
  h.dest_node = 9;
  h.year = 1994;
  h.month = 2;
  h.day = 7;
  auto b = outbound::encode_packet_header(h);
  return std::string(b.begin(), b.end());
}

inline std::string message_text(const FeedMessage& m, std::uint16_t node, Lcg& rnd) {
  std::string from = "2:100/" + std::to_string(node);
  std::string body;
  int lines = 2 + static_cast<int>(rnd.next(9));
  for (int i = 0; i < lines; ++i)
    body += "Line " + std::to_string(i) + " of message " + m.id +
            ", written by the link for the crash test of the hub.\r";
  switch (m.kind) {
    case Kind::kEcho:
    case Kind::kLost:
      return "AREA:" + m.area + "\r\x01MSGID: " + from + " " + m.id + "\r" + body +
             "--- Test\r * Origin: A link (" + from + ")\rSEEN-BY: 100/" + std::to_string(node) +
             "\r\x01PATH: 100/" + std::to_string(node) + "\r";
    case Kind::kNetmail:
      return "\x01INTL 2:100/9 " + from + "\r\x01MSGID: " + from + " " + m.id + "\r" + body;
    case Kind::kAreafix:
      return "\x01INTL 2:100/9 " + from + "\r+ECHO3\r";
  }
  return body;
}

// An echomail of the area from the link 2:100/2 to the hub, named by its subject.
inline TestMessage from_link(const std::string& area, const std::string& subject) {
  TestMessage m;
  m.orig_net = 100;
  m.orig_node = 2;
  m.dest_net = 100;
  m.dest_node = 9;
  m.subject = subject;
  m.text = "AREA:" + area + "\r\x01MSGID: 2:100/2 " + subject + "\rThe text of " + subject +
           "\r--- x\r * Origin: x (2:100/2)\rSEEN-BY: 100/2\r\x01PATH: 100/2\r";
  return m;
}

inline TestMessage packed_message(const FeedMessage& m, Lcg& rnd) {
  std::uint16_t node = links()[m.link].node;
  TestMessage t;
  t.orig_net = 100;
  t.orig_node = node;
  t.dest_net = 100;
  t.dest_node = 9;
  t.from = "Sender " + std::to_string(node);
  t.to = m.kind == Kind::kAreafix ? "AreaFix" : (m.kind == Kind::kNetmail ? "Sysop" : "All");
  t.subject = m.id;
  t.attribute = m.kind == Kind::kEcho || m.kind == Kind::kLost ? 0 : 1;
  t.text = message_text(m, node, rnd);
  return t;
}

// The messages of one packet: runs of one to eight messages of an area the
// link carries, now and then one for NOWHERE or the hub's netmail.
inline std::vector<FeedMessage> packet_messages(Feed& feed, const std::string& packet, int link,
                                                int count, Lcg& rnd, bool with_areafix) {
  std::vector<FeedMessage> out;
  const auto& areas = links()[link].areas;
  while (static_cast<int>(out.size()) < count) {
    std::uint32_t pick = rnd.next(20);
    FeedMessage m;
    m.link = link;
    m.packet = packet;
    if (pick == 0) {
      m.kind = Kind::kLost;
      m.area = "NOWHERE";
    } else if (pick == 1) {
      m.kind = Kind::kNetmail;
    } else {
      m.area = areas[rnd.next(static_cast<std::uint32_t>(areas.size()))];
    }
    int run = m.kind == Kind::kEcho ? 1 + static_cast<int>(rnd.next(8)) : 1;
    for (int i = 0; i < run && static_cast<int>(out.size()) < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "CR%05zu", feed.messages.size() + 1);
      m.id = id;
      feed.messages.push_back(m);
      out.push_back(m);
      if (with_areafix && out.size() == 40) {
        FeedMessage fix;
        fix.link = link;
        fix.packet = packet;
        fix.kind = Kind::kAreafix;
        std::snprintf(id, sizeof id, "CR%05zu", feed.messages.size() + 1);
        fix.id = id;
        feed.messages.push_back(fix);
        out.push_back(fix);
      }
    }
  }
  return out;
}

inline bool run_ok(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& input = "") {
  RunResult r = run_sync(program, args, cwd, {}, input);
  if (r.exit_code != 0) ADD_FAILURE() << program << " failed: " << r.out << r.err;
  return r.exit_code == 0;
}

// Builds the bases, the BBS's own messages and the bundles of the feed in
// `dir`, the installation that every kill point starts from.
inline Feed build_template(const std::string& dir, int per_packet) {
  Feed feed;
  for (const char* sub :
       {"in", "work", "out", "bad", "mail", "echo1", "echo2", "echo3", "net", "lost", "pack"})
    fs::create_directories(dir + "/" + sub);
  for (const char* base : {"echo1/MSGS", "echo2/MSGS", "net/MATRIX", "lost/LOST"})
    run_ok(kPcbmsg, {"create", dir + "/" + base}, dir);
  run_ok(kPcbmsg, {"create", "--idx", dir + "/echo3/MSGS"}, dir);
  for (int i = 1; i <= 7; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "BBS%02d", i);
    std::string area = i <= 4 ? "ECHO1" : "ECHO2";
    feed.bbs[id] = area;
    std::string base = dir + (i <= 4 ? "/echo1/MSGS" : "/echo2/MSGS");
    run_ok(kPcbmsg, {"post", base, "--subject", id, "--date", "03-07-94", "--time", "20:00"}, dir,
           std::string("Written on the BBS: ") + id + "\n");
  }
  struct Plan {
    const char* name;
    int link;
    int packets;
  };
  // The import takes the day codes in order (SU, MO, TU, ...) and, within
  // one, the names in order; the packet names follow that order, so that
  // they are tossed in the order listed here.
  const Plan plans[] = {{"0000FFF9.MO0", 0, 3}, {"0000FFF9.MO1", 0, 3}, {"0000FFFB.MO0", 1, 3},
                        {"0000FFF9.TU0", 0, 3}, {"0000FFFB.WE0", 1, 3}, {"0000FFFD.FR0", 2, 2}};
  Lcg rnd;
  for (const Plan& p : plans) {
    FeedBundle b;
    b.name = p.name;
    b.link = p.link;
    for (int k = 0; k < p.packets; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "P%07d.PKT", ++feed.packets);
      bool areafix = p.link == 2 && k == 0;
      std::vector<TestMessage> packed;
      for (const FeedMessage& m : packet_messages(feed, name, p.link, per_packet, rnd, areafix)) {
        packed.push_back(packed_message(m, rnd));
        feed.packed[m.id] = packed.back();
      }
      write_bytes(dir + "/pack/" + name, packet_of(packed, header_from(links()[p.link].node)));
      b.packets.push_back(name);
      run_ok(kAdapterDir + "/" + links()[p.link].archiver,
             {links()[p.link].archiver == std::string("ARJ") ? "M" : "-M", dir + "/pack/" + b.name,
              dir + "/pack/" + name},
             dir);
    }
    fs::rename(dir + "/pack/" + b.name, dir + "/in/" + b.name);
    feed.bundles.push_back(b);
  }
  fs::remove_all(dir + "/pack");
  return feed;
}

inline std::string config_text(const std::string& d) {
  return "ORIGIN 2:100/9\n"
         "SYSOP Hub Sysop\n"
         "INTERFACE BINKLEY\n"
         "NETWORK ON\n"
         "DUPE_CHECK 5000\n"
         "FILE " +
         d +
         "/in\n"
         "WORK " +
         d +
         "/work\n"
         "PACKET " +
         d +
         "/out\n"
         "BAD " +
         d +
         "/bad\n"
         "MAIL " +
         d +
         "/mail\n"
         "NET_MAIL " +
         d +
         "/net\n"
         "LOST_MAIL " +
         d +
         "/lost\n"
         "AREA 1 ECHO1 " +
         d +
         "/echo1\n"
         "AREA 2 ECHO2 " +
         d +
         "/echo2 DUPE\n"
         "AREA 3 ECHO3 " +
         d +
         "/echo3\n"
         "NODE 2:100/2 1-3\n"
         "COMPRESS ZIP\n"
         "NODE 2:100/4 1,2\n"
         "COMPRESS ARJ\n"
         "NODE 2:100/6 1\n"
         "COMPRESS ZIP\n";
}

// The archivers of a run: PKZIP, PKUNZIP and ARJ in the folder fake_dir,
// found along PATH before our adapters. Each counts its calls of one kind
// (its name and first argument) in the folder of the run, under a lock for
// the archivers that a run starts at the same time, and, when the kill
// plan there (the file kill.plan: name, first argument, number and "before"
// or "after") names the call, kills the whole run, itself included, before
// or after the real adapter has done its work. Written once, before any
// thread starts a program: a script still open for writing in one thread
// cannot be run by a child that another one starts.
inline void write_fake_archivers(const std::string& fake_dir) {
  fs::create_directories(fake_dir);
  for (const char* name : {"PKZIP", "PKUNZIP", "ARJ"}) {
    std::string path = fake_dir + "/" + name;
    write_bytes(path,
                "#!/bin/sh\n"
                "n=$(flock calls.lock sh -c 'n=$(cat \"$1\" 2>/dev/null || echo 0); "
                "n=$((n + 1)); echo \"$n\" >\"$1\"; echo \"$n\"' sh \"calls.$1.${0##*/}\")\n"
                "plan=$(cat kill.plan 2>/dev/null)\n"
                "[ \"$plan\" != \"${0##*/} $1 $n before\" ] || kill -s KILL 0\n"
                "status=0\n"
                "'" +
                    kAdapterDir +
                    "/'\"${0##*/}\" \"$@\" || status=$?\n"
                    "[ \"$plan\" != \"${0##*/} $1 $n after\" ] || kill -s KILL 0\n"
                    "exit $status\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
}

// What the inspection found; faults are failures, the rest is counted.
struct Findings {
  std::vector<std::string> faults;
  int messages = 0;          // input messages found where they belong
  int stored_twice = 0;      // further copies in a plain area, netmail or lost mail
  int lost_duplicates = 0;   // further copies kept as duplicates in lost mail
  int forwarded = 0;         // forwarded copies a link gets
  int forwarded_twice = 0;   // a link gets a forwarded copy more than once
  int bbs_copies = 0;        // BBS messages a link gets
  int bbs_twice = 0;         // ... more than once
  int echoed_back = 0;       // imported messages exported again (netmail sent back out)
  int unlisted_bundles = 0;  // bundles in the outbound that no flow file names
  int stale_files = 0;       // leftovers of a killed run that nothing will use
  int areafix_twice = 0;     // the AreaFix request stored, or answered, more than once
  int lost = 0;              // messages, forwarded or BBS copies missing where they belong
  int leftovers = 0;         // files a finished run leaves that nothing will use
  // A few examples of what was counted, by kind ("lost", "left", "stored
  // twice", ...).
  std::map<std::string, std::vector<std::string>> examples;

  static constexpr std::size_t kExamples = 3;

  void fault(const std::string& f) { faults.push_back(f); }
  void example(const std::string& kind, const std::string& what) {
    auto& list = examples[kind];
    if (list.size() < kExamples) list.push_back(what);
  }
  int duplicated() const {
    return stored_twice + lost_duplicates + forwarded_twice + bbs_twice + echoed_back +
           areafix_twice;
  }
  // The examples and the first faults, a line each, for a failure's text.
  std::string listed() const {
    std::string s;
    for (const auto& [kind, list] : examples)
      for (const std::string& what : list) s += "\n    " + kind + ": " + what;
    for (std::size_t i = 0; i < faults.size() && i < 8; ++i)
      s += "\n    fault: " + faults[i].substr(0, 400);
    return s;
  }
  void add(const Findings& o) {
    faults.insert(faults.end(), o.faults.begin(), o.faults.end());
    messages += o.messages;
    stored_twice += o.stored_twice;
    lost_duplicates += o.lost_duplicates;
    forwarded += o.forwarded;
    forwarded_twice += o.forwarded_twice;
    bbs_copies += o.bbs_copies;
    bbs_twice += o.bbs_twice;
    echoed_back += o.echoed_back;
    unlisted_bundles += o.unlisted_bundles;
    stale_files += o.stale_files;
    areafix_twice += o.areafix_twice;
    lost += o.lost;
    leftovers += o.leftovers;
    for (const auto& [kind, list] : o.examples)
      for (const std::string& what : list) example(kind, what);
  }
};

inline std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A message of a packet: its subject and text.
struct PacketMessage {
  std::string subject;
  std::string text;
};

// The messages of a whole packet; a packet without its terminator or with a
// damaged message is a fault.
inline std::vector<PacketMessage> packet_messages_of(const std::string& p, const std::string& what,
                                                     Findings& f, std::uint16_t* dest = nullptr) {
  std::vector<PacketMessage> out;
  auto bytes = [&](std::size_t from) {
    return util::Bytes(reinterpret_cast<const std::uint8_t*>(p.data()) + from, p.size() - from);
  };
  if (p.size() < outbound::kPacketHeaderSize + 2) {
    f.fault(what + ": a packet of " + std::to_string(p.size()) + " bytes");
    return out;
  }
  auto h = outbound::decode_packet_header(bytes(0).first<outbound::kPacketHeaderSize>());
  if (dest != nullptr) *dest = h.dest_node;
  std::size_t pos = outbound::kPacketHeaderSize;
  while (pos + 2 <= p.size() && !(p[pos] == 0 && p[pos + 1] == 0)) {
    std::size_t used = 0;
    auto m = outbound::decode_packed_message(bytes(pos), &used);
    std::size_t end = m ? p.find('\0', pos + used) : std::string::npos;
    if (!m || end == std::string::npos) {
      f.fault(what + ": a damaged message at offset " + std::to_string(pos));
      return out;
    }
    out.push_back({m->subject, p.substr(pos + used, end - pos - used)});
    pos = end + 1;
  }
  if (pos + 2 != p.size()) f.fault(what + ": the packet does not end with its terminator");
  return out;
}

// The packets of a bundle, unpacked with the adapter of its kind.
inline std::vector<std::string> unpack_bundle(const std::string& bundle, const std::string& into,
                                              Findings& f) {
  fs::remove_all(into);
  fs::create_directories(into);
  std::string head = read_bytes(bundle).substr(0, 2);
  bool arj = head.size() == 2 && static_cast<unsigned char>(head[0]) == 0x60 &&
             static_cast<unsigned char>(head[1]) == 0xEA;
  RunResult r = arj ? run_sync(kAdapterDir + "/ARJ", {"E", "-U", bundle, into}, into)
                    : run_sync(kAdapterDir + "/PKUNZIP", {"-O", bundle, into}, into);
  if (r.exit_code != 0) f.fault("bundle " + bundle + " cannot be unpacked: " + r.out);
  std::vector<std::string> packets;
  for (const std::string& n : names_in(into))
    if (ends_with(upper(n), ".PKT")) packets.push_back(read_bytes(into + "/" + n));
  fs::remove_all(into);
  return packets;
}

inline bool is_bundle_name(const std::string& name) {
  static const std::set<std::string> days{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  std::string u = upper(name);
  return u.size() == 12 && u[8] == '.' && days.count(u.substr(9, 2)) != 0 &&
         std::isdigit(static_cast<unsigned char>(u[11]));
}

// Checks made at once after a kill: nothing the program writes for others
// is left half-written under its final name. With `list`, LIST ALL reads
// the state file too (a run of the program of its own).
inline void check_after_kill(const std::string& d, Findings& f, bool list = true) {
  std::int64_t cnf = file_size(d + "/MARLVEX.CNF");
  if (cnf > 0 && cnf % 32 != 0)
    f.fault("MARLVEX.CNF has " + std::to_string(cnf) + " bytes, not whole records");
  if (fs::exists(d + "/MARLVEX.STA")) {
    std::string sta = read_bytes(d + "/MARLVEX.STA");
    if (sta.find("\r\n--- Marlvex ") == std::string::npos || !ends_with(sta, "\r\n"))
      f.fault("MARLVEX.STA is half-written (" + std::to_string(sta.size()) + " bytes)");
  }
  for (const std::string& n : names_in(d + "/out")) {
    std::string path = d + "/out/" + n;
    if (ends_with(upper(n), ".PKT")) packet_messages_of(read_bytes(path), "out/" + n, f);
    if (ends_with(upper(n), ".FLO")) {
      std::string flow = read_bytes(path);
      if (!flow.empty() && !ends_with(flow, "\r\n")) f.fault("out/" + n + " ends inside a line");
    }
  }
  for (const std::string& n : names_in(d + "/mail"))
    if (ends_with(upper(n), ".MSG") && file_size(d + "/mail/" + n) < 190)
      f.fault("mail/" + n + " is too short for a stored message");
  if (!list) return;
  RunResult listed = run_sync(MARLVEX_BINARY, {"LIST", "ALL"}, d, {"TZ=UTC", kNow});
  if (listed.exit_code != 0) f.fault("LIST ALL after the kill: " + listed.out + listed.err);
}

// What the inspection looks for beyond the feed.
struct Expectations {
  // The forwarded copies that each link carrying the area, the sender aside,
  // gets of the echomail of a packet: at least `least`, at most `most`. A
  // packet not named here gets exactly one; one marked not_looked_for is
  // not looked for at the links at all.
  struct Copies {
    int least = 1;
    int most = 1;
    bool not_looked_for = false;
  };
  std::map<std::string, Copies> forwarding;  // packet name -> copies
  // The BBS's messages (id -> area), each of which every link that carries
  // its area gets once; none are looked for when bbs_looked_for is false.
  std::map<std::string, std::string> bbs;
  bool bbs_looked_for = true;
  // Strict: what is lost, a second copy in the DUPE area and anything left
  // in FILE, WORK or BAD are faults. Counting: they are counted (lost,
  // stored_twice, leftovers), and so is every file anywhere in the
  // installation that a finished run has no use for.
  bool strict = true;
};

// The files of a finished installation: the configuration, state, log,
// report, run lock and the mailer's rescan semaphores at the top, the bases
// with their indexes and duplicate lists, the netmail folder's messages; the
// outbound is looked at on its own.
inline bool is_installation_file(const std::string& rel) {
  static const std::set<std::string> top{"MARLVEX.CFG", "MARLVEX.CNF", "MARLVEX.LOG",
                                         "MARLVEX.STA", "MARLVEX.LCK", "FDRESCAN.NOW",
                                         "FMRESCAN.NOW"};
  static const std::map<std::string, std::string> bases{
      {"echo1", "MSGS"}, {"echo2", "MSGS"}, {"echo3", "MSGS"}, {"net", "MATRIX"}, {"lost", "LOST"}};
  std::size_t slash = rel.find('/');
  if (slash == std::string::npos) return top.count(rel) != 0;
  std::string folder = rel.substr(0, slash), name = rel.substr(slash + 1);
  if (name.find('/') != std::string::npos) return false;
  if (folder == "mail") return ends_with(upper(name), ".MSG");
  auto base = bases.find(folder);
  if (base == bases.end()) return false;
  for (const char* ext : {"", ".NDX", ".IDX", ".DUP"})
    if (name == base->second + ext) return true;
  return false;
}

// The inspection after the complete run.
inline Findings inspect_installation(const std::string& d, const Feed& feed,
                                     const Expectations& x) {
  Findings f;
  auto lose = [&](const std::string& what) {
    ++f.lost;
    f.example("lost", what);
    if (x.strict) f.fault(what);
  };
  auto twice = [&](int& counter, const char* kind, int copies, const std::string& what) {
    if (copies <= 0) return;
    counter += copies;
    f.example(kind, what);
  };
  auto left = [&](const std::string& what) {
    ++f.leftovers;
    f.example("left", what);
  };
  // Bases: pcbmsg check, and where each subject was found.
  struct Found {
    std::map<std::string, int> base;  // base name -> copies
    int lost_as_duplicate = 0;
  };
  std::map<std::string, Found> found;
  const std::vector<std::pair<std::string, std::string>> bases{{"ECHO1", "echo1/MSGS"},
                                                               {"ECHO2", "echo2/MSGS"},
                                                               {"ECHO3", "echo3/MSGS"},
                                                               {"MATRIX", "net/MATRIX"},
                                                               {"LOST", "lost/LOST"}};
  for (const auto& [name, rel] : bases) {
    RunResult check = run_sync(kPcbmsg, {"check", d + "/" + rel}, d);
    if (check.exit_code != 0 || check.out != "OK\n")
      f.fault("pcbmsg check " + rel + ": " + check.out + check.err);
    for (const StoredMessage& m : read_base(d + "/" + rel)) {
      std::string subject = trimmed(m.header.subject);
      if (name == "LOST" && m.text.rfind("DUPLICATE - ", 0) == 0) {
        ++found[subject].lost_as_duplicate;
        continue;
      }
      ++found[subject].base[name];
    }
  }
  auto home_of = [](const FeedMessage& m) -> std::string {
    switch (m.kind) {
      case Kind::kEcho:
        return m.area;
      case Kind::kLost:
        return "LOST";
      case Kind::kNetmail:
      case Kind::kAreafix:
        return "MATRIX";
    }
    return "";
  };
  for (const FeedMessage& m : feed.messages) {
    if (m.kind == Kind::kAreafix) continue;  // stored under a masked subject
    const Found& where = found[m.id];
    std::string home = home_of(m);
    for (const auto& [base, copies] : where.base)
      if (base != home) f.fault(m.id + " of " + home + " found in " + base);
    int copies = where.base.count(home) ? where.base.at(home) : 0;
    if (copies == 0) {
      lose(m.id + " (" + home + ") is missing");
      continue;
    }
    ++f.messages;
    if (copies > 1 && home == "ECHO2" && x.strict)
      f.fault(m.id + " is stored " + std::to_string(copies) + " times in the DUPE area ECHO2");
    else
      twice(f.stored_twice, "stored twice", copies - 1,
            m.id + " is stored " + std::to_string(copies) + " times in " + home);
    if (where.lost_as_duplicate > 0 && home != "ECHO2")
      f.fault(m.id + " of " + home + " kept as a duplicate in lost mail");
    int resent = feed.resent.count(m.id) ? feed.resent.at(m.id) : 0;
    if (where.lost_as_duplicate < resent)
      lose("the copy of " + m.id + " sent again is not kept as a duplicate in lost mail");
    twice(f.lost_duplicates, "lost-mail duplicate", where.lost_as_duplicate - resent,
          m.id + " is kept " + std::to_string(where.lost_as_duplicate) +
              " times as a duplicate in lost mail, sent again " + std::to_string(resent) +
              " times");
  }
  // The one AreaFix request of the feed: stored once, answered once (the
  // reply's copy in the netmail base, the reply in the netmail folder).
  int areafix_requests = 0, report_copies = 0;
  for (const StoredMessage& m : read_base(d + "/net/MATRIX")) {
    if (trimmed(m.header.to) == "AREAFIX") ++areafix_requests;
    if (trimmed(m.header.from) == "MARLVEX(AREAFIX)") ++report_copies;
  }
  if (areafix_requests == 0) f.fault("the AreaFix request is not in the netmail base");
  if (report_copies == 0) f.fault("the AreaFix reply has no copy in the netmail base");
  if (!x.strict) {
    twice(f.areafix_twice, "AreaFix twice", areafix_requests - 1,
          "the AreaFix request is stored " + std::to_string(areafix_requests) +
              " times in the netmail base");
    twice(f.areafix_twice, "AreaFix twice", report_copies - 1,
          "the AreaFix reply has " + std::to_string(report_copies) +
              " copies in the netmail base");
  } else {
    f.stored_twice += std::max(areafix_requests - 1, 0) + std::max(report_copies - 1, 0);
  }
  if (read_bytes(d + "/MARLVEX.CFG").find("2:100/6  1,3") == std::string::npos)
    f.fault("the AreaFix request did not add ECHO3 to 2:100/6:\n" + read_bytes(d + "/MARLVEX.CFG"));
  // The netmail folder holds the AreaFix replies, and nothing that came in:
  // imported netmail exported again would go back to where it came from.
  int replies = 0;
  for (const std::string& n : names_in(d + "/mail")) {
    if (!ends_with(upper(n), ".MSG")) continue;
    std::string msg = read_bytes(d + "/mail/" + n);
    std::string subject = msg.size() >= 144 ? msg.substr(72, 72) : "";
    subject = subject.substr(0, subject.find('\0'));
    // A run killed between writing the netmail base's numbers and saving its
    // export pointer sends that netmail once more (counted, as a copy twice).
    if (subject.rfind("CR", 0) == 0)
      twice(f.echoed_back, "echoed back", 1,
            "the imported netmail " + subject + " is sent out as mail/" + n);
    else
      ++replies;
  }
  if (replies == 0) f.fault("no AreaFix reply in the netmail folder");
  if (!x.strict)
    twice(f.areafix_twice, "AreaFix twice", replies - 1,
          "the AreaFix request is answered " + std::to_string(replies) + " times in mail/");
  else
    f.stored_twice += std::max(replies - 1, 0);

  // Nothing is left of the feed: every bundle unpacked, every packet tossed.
  for (const char* folder : {"in", "work", "bad"}) {
    for (const std::string& n : names_in(d + "/" + folder)) {
      std::string what = std::string(folder) + "/" + n;
      if (!x.strict) {
        left(what + (fs::is_directory(d + "/" + what) ? " (a folder)" : ""));
      } else if (std::string(folder) == "bad") {
        f.fault(what + " was set aside");
      } else if (n[0] != '.') {
        f.fault(what + (std::string(folder) == "in" ? " was not unpacked" : " is left in WORK"));
      }
    }
  }
  if (x.strict && fs::exists(d + "/MARLVEX.JNL"))
    f.fault("MARLVEX.JNL is left after a run that ended");

  // What the links get: the bundles their flow files list. A bundle that
  // none lists never leaves; a packet left in the outbound neither.
  std::map<std::uint16_t, std::map<std::string, int>> forwarded, exported;
  std::set<std::string> listed;
  auto take = [&](std::uint16_t node, const std::string& packet, const std::string& what) {
    std::uint16_t dest = 0;
    for (const PacketMessage& m : packet_messages_of(packet, what, f, &dest)) {
      if (dest != node) f.fault(what + " is addressed to 100/" + std::to_string(dest));
      bool copy = m.text.find("\x01MSGID: 2:100/9") == std::string::npos;
      (copy ? forwarded : exported)[node][m.subject]++;
    }
  };
  for (const Link& l : links()) {
    char flow_name[32];
    std::snprintf(flow_name, sizeof flow_name, "%04x%04x.flo", 100u, unsigned{l.node});
    std::string flow = read_bytes(d + "/out/" + flow_name);
    for (std::size_t at = 0; at < flow.size();) {
      std::size_t end = flow.find("\r\n", at);
      if (end == std::string::npos) {
        f.fault(std::string(flow_name) + " ends inside a line");
        break;
      }
      std::string line = flow.substr(at, end - at);
      at = end + 2;
      if (line.empty() || line[0] != '^') {
        f.fault(std::string(flow_name) + ": line " + line);
        continue;
      }
      std::string path = line.substr(1);
      listed.insert(fs::path(path).filename().string());
      if (!fs::exists(path)) {
        f.fault(std::string(flow_name) + " names " + path + ", which is not there");
        continue;
      }
      for (const std::string& p : unpack_bundle(path, d + "/.unpack", f)) take(l.node, p, path);
    }
  }
  for (const std::string& n : names_in(d + "/out")) {
    // A bundle that no flow file lists never leaves: whatever it holds must
    // have reached its link by another bundle, which the checks below see.
    if (is_bundle_name(n) && listed.count(n) == 0) {
      ++f.unlisted_bundles;
      if (!x.strict) left("out/" + n + ", a bundle that no flow file lists");
    } else if (ends_with(upper(n), ".PKT")) {
      if (x.strict)
        f.fault("out/" + n + " is a packet left in the outbound");
      else
        left("out/" + n + ", a packet");
    } else if (!is_bundle_name(n) && !ends_with(upper(n), ".FLO")) {
      ++f.stale_files;
      if (!x.strict) left("out/" + n);
    }
  }
  // Anywhere else in the installation: only what a finished run keeps.
  if (!x.strict) {
    static const std::set<std::string> folders{"in",    "work",  "out",   "bad", "mail",
                                               "echo1", "echo2", "echo3", "net", "lost"};
    auto check = [&](const std::string& rel) {
      bool folder = fs::is_directory(d + "/" + rel);
      if (folder || !is_installation_file(rel)) left(rel + (folder ? " (a folder)" : ""));
    };
    // FILE, WORK, BAD and the outbound are looked at above.
    for (const std::string& n : names_in(d)) {
      if (folders.count(n) == 0 || !fs::is_directory(d + "/" + n)) {
        check(n);
      } else if (n != "in" && n != "work" && n != "out" && n != "bad") {
        for (const std::string& m : names_in(d + "/" + n)) check(n + "/" + m);
      }
    }
  }
  for (const FeedMessage& m : feed.messages) {
    if (m.kind != Kind::kEcho) continue;
    Expectations::Copies want;
    if (auto it = x.forwarding.find(m.packet); it != x.forwarding.end()) want = it->second;
    if (want.not_looked_for) continue;
    for (std::size_t i = 0; i < links().size(); ++i) {
      const Link& l = links()[i];
      if (static_cast<int>(i) == m.link) {
        // Its own echomail sent back to the link it came from.
        int back = forwarded[l.node].count(m.id) ? forwarded[l.node][m.id] : 0;
        if (!x.strict)
          twice(f.echoed_back, "echoed back", back,
                m.id + " is sent back to 100/" + std::to_string(l.node) + ", which sent it");
        continue;
      }
      bool carries = std::find(l.areas.begin(), l.areas.end(), m.area) != l.areas.end();
      int copies = forwarded[l.node].count(m.id) ? forwarded[l.node][m.id] : 0;
      std::string to = " to 100/" + std::to_string(l.node);
      if (!carries) {
        // ECHO3 reaches 100/6 once the run that follows the AreaFix rewrite tosses it.
        if (m.area == "ECHO3" && l.node == 6) {
          if (!x.strict)
            twice(f.forwarded_twice, "forwarded twice", copies - 1,
                  m.id + " of ECHO3 is forwarded " + std::to_string(copies) + " times" + to);
        } else if (copies > 0) {
          f.fault(m.id + " of " + m.area + " was forwarded" + to);
        }
        continue;
      }
      if (copies < want.least)
        lose(m.id + " of " + m.area + " never reached 100/" + std::to_string(l.node));
      else if (copies > 0)
        ++f.forwarded;
      twice(f.forwarded_twice, "forwarded twice", copies - want.most,
            m.id + " of " + m.area + " (" + m.packet + ") is forwarded " + std::to_string(copies) +
                " times" + to + ", at most " + std::to_string(want.most) + " wanted");
    }
  }
  for (const auto& [id, area] : x.bbs) {
    if (!x.bbs_looked_for) break;
    for (const Link& l : links()) {
      if (std::find(l.areas.begin(), l.areas.end(), area) == l.areas.end()) continue;
      int copies = exported[l.node].count(id) ? exported[l.node][id] : 0;
      if (copies == 0) lose(id + " of the BBS never reached 100/" + std::to_string(l.node));
      f.bbs_copies += copies > 0 ? 1 : 0;
      twice(f.bbs_twice, "BBS copy twice", copies - 1,
            id + " of the BBS (" + area + ") reached 100/" + std::to_string(l.node) + " " +
                std::to_string(copies) + " times");
    }
  }
  for (const auto& [node, subjects] : exported)
    for (const auto& [id, copies] : subjects)
      if (id.rfind("CR", 0) == 0)
        twice(f.echoed_back, "echoed back", copies,
              "the imported " + id + " is exported to 100/" + std::to_string(node) + " " +
                  std::to_string(copies) + " times");

  RunResult list = run_sync(MARLVEX_BINARY, {"LIST", "ALL"}, d, {"TZ=UTC", kNow});
  if (list.exit_code != 0) f.fault("LIST ALL: " + list.out + list.err);
  std::int64_t cnf = file_size(d + "/MARLVEX.CNF");
  if (cnf <= 0 || cnf % 32 != 0) f.fault("MARLVEX.CNF has " + std::to_string(cnf) + " bytes");
  return f;
}

// The inspection of the kill points: the echomail of the packets in
// imported (tossed by IMPORT, which does not forward) is not looked for at
// the links; nor are the BBS's messages when an IMPORT ran first (it moves
// the export pointers of the bases it writes past everything in them).
inline Findings inspect(const std::string& d, const Feed& feed,
                        const std::set<std::string>& imported = {}, bool import_ran = false) {
  Expectations x;
  for (const std::string& p : imported) x.forwarding[p].not_looked_for = true;
  x.bbs = feed.bbs;
  x.bbs_looked_for = !import_ran;
  return inspect_installation(d, feed, x);
}

}  // namespace marlvex::testing::crash
