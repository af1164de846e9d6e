// The BBS writes the same bases while the import runs. With NETWORK ON a
// second process, standing in for the BBS, appends messages with the base
// lock (pcbmsg post in a loop) to the conference bases and to the netmail
// and lost-mail bases while IMPORT, and then TOSS, toss a feed into them.
// Afterwards every message of both writers is in its base, once, and every
// base is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash/process_group.h"
#include "outbound/packets.h"
#include "import/packet_builder.h"
#include "support/run_binary.h"

namespace marlvex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";
const std::string kAdapterDir = std::string(MARLVEX_SOURCE_DIR) + "/adapters";

// The bases the two writers share: area, path and what the import puts there.
struct SharedBase {
  const char* name;
  const char* path;
};
const SharedBase kBases[] = {{"ECHO1", "echo1/MSGS"},
                             {"ECHO2", "echo2/MSGS"},
                             {"MATRIX", "net/MATRIX"},
                             {"LOST", "lost/LOST"}};

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string header_from_link() {
  outbound::PacketHeader h;
  h.orig_zone = 2;
  h.orig_net = 100;
  h.orig_node = 2;
  h.dest_zone = 2;
  h.dest_net = 100;
  h.dest_node = 9;
  h.year = 1994;
  auto b = outbound::encode_packet_header(h);
  return std::string(b.begin(), b.end());
}

// A message from the link: echomail of the area, or (area "") netmail to the hub.
TestMessage link_message(const std::string& area, const std::string& id) {
  TestMessage m;
  m.orig_net = 100;
  m.orig_node = 2;
  m.dest_net = 100;
  m.dest_node = 9;
  m.subject = id;
  std::string body;
  for (int i = 0; i < 4; ++i) body += "A line of the message " + id + " from the link.\r";
  if (area.empty()) {
    m.to = "Sysop";
    m.text = "\x01INTL 2:100/9 2:100/2\r" + body;
  } else {
    m.text = "AREA:" + area + "\r\x01MSGID: 2:100/2 " + id + "\r" + body +
             "--- x\r * Origin: x (2:100/2)\rSEEN-BY: 100/2\r\x01PATH: 100/2\r";
  }
  return m;
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"in", "work", "out", "echo1", "echo2", "net", "lost", "mail"})
      fs::create_directories(d / sub);
    for (const SharedBase& b : kBases) {
      std::vector<std::string> args{"create", d / b.path};
      if (std::string(b.name) == "ECHO2") args.insert(args.begin() + 1, "--idx");
      ASSERT_EQ(run_sync(kPcbmsg, args, d.path()).exit_code, 0);
    }
    write_bytes(d / "MARLVEX.CFG",
                "ORIGIN 2:100/9\nINTERFACE BINKLEY\nNETWORK ON\nFILE " + d / "in" + "\nWORK " +
                    d / "work" + "\nPACKET " + d / "out" + "\nMAIL " + d / "mail" + "\nNET_MAIL " +
                    d / "net" + "\nLOST_MAIL " + d / "lost" + "\nDUPE_CHECK 5000\nAREA 1 ECHO1 " +
                    d / "echo1" + "\nAREA 2 ECHO2 " + d / "echo2" +
                    " DUPE\nNODE 2:100/2 1,2\nNODE 2:100/4 1,2\n");
    // The BBS: one writer per shared base, each posting with the lock until
    // told to stop and noting every message it posted ("BBS<round>-<n>").
    write_bytes(d / "bbs.sh",
                "#!/bin/sh\n"
                "n=0\n"
                "while [ ! -e stop ]; do\n"
                "  n=$((n + 1))\n"
                "  if echo \"Posted on the BBS while the import runs\" |\n"
                "    '" +
                    kPcbmsg +
                    "' post \"$2\" --subject \"BBS$1-$n\" >/dev/null; then\n"
                    "    echo \"$2 BBS$1-$n\" >>\"posted.$3\"\n"
                    "  fi\n"
                    "done\n");
  }

  // Writes the feed of one round into WORK: packets of interleaved runs of
  // ECHO1, ECHO2, an unknown area and netmail; notes where each message goes.
  void write_feed(int round, int packets, int per_packet) {
    std::uint32_t s = 777u + static_cast<std::uint32_t>(round);
    auto next = [&](std::uint32_t n) {
      s = s * 1103515245u + 12345u;
      return (s >> 16) % n;
    };
    for (int p = 0; p < packets; ++p) {
      std::vector<TestMessage> messages;
      while (static_cast<int>(messages.size()) < per_packet) {
        std::uint32_t pick = next(10);
        const char* base = pick < 4   ? "echo1/MSGS"
                           : pick < 8 ? "echo2/MSGS"
                           : pick < 9 ? "lost/LOST"
                                      : "net/MATRIX";
        std::string area = pick < 4 ? "ECHO1" : pick < 8 ? "ECHO2" : pick < 9 ? "NOWHERE" : "";
        int run = 1 + static_cast<int>(next(5));
        for (int i = 0; i < run; ++i) {
          std::string id = "R" + std::to_string(round) + "M" + std::to_string(++feed_count_);
          expected_[base].insert(id);
          messages.push_back(link_message(area, id));
        }
      }
      char name[32];
      std::snprintf(name, sizeof name, "R%dP%05d.PKT", round, p);
      write_bytes(d / ("work/" + std::string(name)), packet_of(messages, header_from_link()));
    }
  }

  // What the BBS has posted so far: one line per message, "path subject".
  std::string posted_lines() {
    std::string all;
    for (std::size_t i = 0; i < std::size(kBases); ++i)
      all += read_bytes(d / ("posted." + std::to_string(i)));
    return all;
  }
  std::size_t posted() {
    std::string log = posted_lines();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // Runs the command with the BBS posting before, during and after it.
  void run_beside_the_bbs(const std::string& command, int round) {
    fs::remove(d / "stop");
    std::vector<pid_t> writers;
    for (std::size_t i = 0; i < std::size(kBases); ++i) {
      pid_t w = spawn_in_group(
          "sh", {d / "bbs.sh", std::to_string(round), kBases[i].path, std::to_string(i)}, d.path(),
          {}, d / "bbs.out");
      ASSERT_GT(w, 0);
      writers.push_back(w);
    }
    std::size_t before = 0;
    for (int i = 0; i < 2000 && (before = posted()) < posted_ + 8; ++i) ::usleep(5000);
    ASSERT_GE(before, posted_ + 8) << read_bytes(d / "bbs.out");
    GroupResult r = run_group(MARLVEX_BINARY, {command}, d.path(),
                              {"TZ=UTC", "MARLVEX_ADAPTERS=" + kAdapterDir}, {}, nullptr);
    // A BBS netmail without its address line is refused: the run ends with 2.
    EXPECT_EQ(r.exit_code, r.out.find("has no address!!!") != std::string::npos ? 2 : 0) << r.out;
    std::size_t after = posted();
    for (int i = 0; i < 2000 && posted() < after + 8; ++i) ::usleep(5000);
    write_bytes(d / "stop", "");
    for (pid_t w : writers) wait_group(w);
    posted_ = posted();
    EXPECT_EQ(names_in_work(), std::vector<std::string>{}) << r.out;
  }

  std::vector<std::string> names_in_work() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(d / "work"))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    return names;
  }

  // Every message of both writers once in its base, the bases sound. Returns,
  // for each round, the BBS messages that lie between the first and the last
  // message that the round's run stored in the same base: posted while it ran.
  std::map<int, int> check_bases() {
    std::map<std::string, std::set<std::string>> bbs;
    std::string log = posted_lines();
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      std::string line = log.substr(at, end - at);
      at = end + 1;
      bbs[line.substr(0, line.find(' '))].insert(line.substr(line.find(' ') + 1));
    }
    std::map<int, int> inside;
    for (const SharedBase& b : kBases) {
      RunResult check = run_sync(kPcbmsg, {"check", d / b.path}, d.path());
      EXPECT_EQ(check.out, "OK\n") << b.path;
      std::map<std::string, int> seen;
      std::vector<std::string> order;
      for (const StoredMessage& m : read_base(d / b.path)) {
        order.push_back(trimmed(m.header.subject));
        ++seen[order.back()];
      }
      for (const std::string& id : bbs[b.path])
        EXPECT_EQ(seen[id], 1) << id << " of the BBS in " << b.path;
      for (const std::string& id : expected_[b.path])
        EXPECT_EQ(seen[id], 1) << id << " of the link in " << b.path;
      EXPECT_EQ(order.size(), bbs[b.path].size() + expected_[b.path].size())
          << b.path << ": nothing else";
      for (int r = 0; r < rounds_; ++r) {
        const std::string mine = "R" + std::to_string(r) + "M";
        const std::string theirs = "BBS" + std::to_string(r) + "-";
        auto first = std::find_if(order.begin(), order.end(),
                                  [&](const std::string& s) { return s.rfind(mine, 0) == 0; });
        auto last = std::find_if(order.rbegin(), order.rend(),
                                 [&](const std::string& s) { return s.rfind(mine, 0) == 0; });
        if (first == order.end()) continue;
        inside[r] += static_cast<int>(std::count_if(
            first, last.base(), [&](const std::string& s) { return s.rfind(theirs, 0) == 0; }));
      }
    }
    return inside;
  }

  ScratchDir d;
  int feed_count_ = 0;
  int rounds_ = 0;
  std::size_t posted_ = 0;
  std::map<std::string, std::set<std::string>> expected_;  // base path -> ids
};

TEST_F(Concurrency, ImportAndTossShareTheBasesWithTheBbs) {
  become_subreaper();
  // IMPORT and TOSS in turn, round by round, until the BBS has been seen to
  // post into the bases in the middle of a run of each (a hard limit of
  // rounds, for how the two interleave is up to the system).
  int during_import = 0, during_toss = 0;
  for (int round = 0; round < 10 && (during_import == 0 || during_toss == 0); ++round) {
    // Many small packets: the bases are locked while they hold messages
    // that their numbers do not count, up to the end of each packet, so the
    // BBS, which tries the lock once a second, gets in between packets.
    write_feed(round, 400, 3);
    rounds_ = round + 1;
    const bool toss = round % 2 == 1;
    run_beside_the_bbs(toss ? "TOSS" : "IMPORT", round);
    if (::testing::Test::HasFailure()) break;
    std::map<int, int> inside = check_bases();
    if (::testing::Test::HasFailure()) break;
    (toss ? during_toss : during_import) += inside[round];
  }
  std::printf(
      "Rounds: %d (IMPORT and TOSS in turn). Messages: %d from the link, %zu from the BBS, "
      "of them %d posted in the middle of an IMPORT and %d of a TOSS.\n",
      rounds_, feed_count_, posted(), during_import, during_toss);
  EXPECT_GT(during_import, 0) << "the BBS never wrote while IMPORT ran";
  EXPECT_GT(during_toss, 0) << "the BBS never wrote while TOSS ran";
}

}  // namespace
}  // namespace marlvex::testing
