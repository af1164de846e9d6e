// Bases that more than one AREA line names, through the real marlvex
// binary: two conferences stored in one MSGS file (a conference that
// receives two echos, the file named differently by the two lines), a
// conference named on the netmail or lost-mail base, and base headers with
// garbled numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "crash/process_group.h"
#include "import/packet_builder.h"
#include "msgbase/mbf.h"
#include "support/run_binary.h"

namespace marlvex {
namespace {

namespace fs = std::filesystem;
using testing::echomail;
using testing::packet_of;
using testing::read_base;
using testing::read_bytes;
using testing::run_marlvex;
using testing::run_program;
using testing::ScratchDir;
using testing::TestMessage;
using testing::write_bytes;

const std::string kPcbmsg = std::string(MARLVEX_BUILD_DIR) + "/tools/pcbmsg/pcbmsg";

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TestMessage echo(const std::string& area, const std::string& id) {
  TestMessage m;
  m.subject = id;
  m.text = echomail(area, "\x01MSGID: 2:280/4 " + id + "\rThe message " + id + ".\r");
  return m;
}

// A small installation at 2:280/5 with the link 2:280/4. The conferences
// ECHOA and ECHOB share the MSGS file conf/MSGS: ECHOB names it as
// LINK\msgs, LINK being a symbolic link to the folder conf, in other
// letters. ECHOC has a base of its own.
class SharedBase : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"in", "work", "bad"}) fs::create_directories(d / dir);
    for (const char* base : {"conf/MSGS", "echoc/MSGS", "net/MATRIX", "lost/LOST"}) {
      fs::create_directories(fs::path(d / base).parent_path());
      ASSERT_EQ(run_program(kPcbmsg, {"create", d / base}, d.path()).exit_code, 0);
    }
    fs::create_directory_symlink(d / "conf", d / "link");
  }

  void configure(const std::string& areas, bool network = true) {
    write_bytes(d / "MARLVEX.CFG", "ORIGIN 2:280/5\n" + std::string(network ? "NETWORK ON\n" : "") +
                                       "FILE " + d / "in" + "\nWORK " + d / "work" + "\nBAD " +
                                       d / "bad" + "\nNET_MAIL " + d / "net" + "\nLOST_MAIL " +
                                       d / "lost" + "\nDUPE_CHECK 50\n" + areas +
                                       "NODE 2:280/4 1,2,3\n");
  }
  std::string two_areas(const char* option = "") {
    return "AREA 1 ECHOA " + d / "conf" + option + "\nAREA 2 ECHOB " + d / "LINK" + option +
           "\nAREA_MSGS msgs\nAREA 3 ECHOC " + d / "echoc" + "\n";
  }

  // The subjects of a base in index order; the base must be sound.
  std::vector<std::string> subjects(const std::string& base) {
    auto check = run_program(kPcbmsg, {"check", d / base}, d.path());
    EXPECT_EQ(check.out, "OK\n") << base << ": " << check.err;
    std::vector<std::string> s;
    for (const auto& m : read_base(d / base)) s.push_back(trimmed(m.header.subject));
    return s;
  }

  std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(d / dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir d;
};

// What the base looked like at one moment of the run, with the run stopped.
struct Sample {
  std::int32_t high = 0;
  std::int64_t size = 0;
  bool locked = false;  // another process could not take the base lock
};

Sample sample_base(const std::string& msgs) {
  Sample s;
  int fd = ::open(msgs.c_str(), O_RDWR);
  if (fd < 0) return s;
  std::uint8_t b[4] = {};
  if (::pread(fd, b, 4, 0) == 4) s.high = msgbase::mbf_to_long(b);
  s.size = ::lseek(fd, 0, SEEK_END);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 16;
  fl.l_len = 6;
  // A classic record lock's view, as the BBS in the emulator has it.
  s.locked = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return s;
}

// Runs IMPORT and, until it ends, stops it again and again to look at the
// base at that moment. Returns the exit code.
int import_watching(const ScratchDir& d, const std::string& msgs, std::vector<Sample>& samples) {
  pid_t pid =
      testing::spawn_in_group(MARLVEX_BINARY, {"IMPORT"}, d.path(), {"TZ=UTC"}, d / "import.out");
  if (pid <= 0) return -1;
  int status = 0;
  for (;;) {
    ::kill(pid, SIGSTOP);
    if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;
    samples.push_back(sample_base(msgs));
    ::kill(pid, SIGCONT);
    ::usleep(100);
  }
  return testing::exit_code_of(status);
}

// One packet after the other, ECHOA and ECHOB alternating with a message for
// ECHOC now and then: every message is stored once, in the order it came,
// the base stays sound and locked from the first message appended until
// the numbers count the last one, and both areas' export pointers go past.
TEST_F(SharedBase, TwoAreasOnOneBaseStoreEveryMessageOnceUnderOneLock) {
  configure(two_areas());
  constexpr int kPackets = 2;
  constexpr int kPerPacket = 3000;
  std::vector<std::string> shared, own;
  for (int p = 0; p < kPackets; ++p) {
    std::vector<TestMessage> messages;
    for (int i = 0; i < kPerPacket; ++i) {
      // Each packet ends with a message for the shared base, which then
      // stays open (and locked) into the next packet.
      const bool own_base = i % 7 == 3 && i != kPerPacket - 1;
      const char* area = own_base ? "ECHOC" : (i / 2) % 2 == 0 ? "ECHOA" : "ECHOB";
      const std::string id = std::string(area) + "-" + std::to_string(p) + "-" + std::to_string(i);
      messages.push_back(echo(area, id));
      (area[4] == 'C' ? own : shared).push_back(id);
    }
    write_bytes(d / ("work/0000000" + std::to_string(p) + ".PKT"), packet_of(messages));
  }
  const std::int64_t empty_size = static_cast<std::int64_t>(read_bytes(d / "conf/MSGS").size());

  std::vector<Sample> samples;
  ASSERT_EQ(import_watching(d, d / "conf/MSGS", samples), 0) << read_bytes(d / "import.out");

  EXPECT_EQ(subjects("conf/MSGS"), shared);
  EXPECT_EQ(subjects("echoc/MSGS"), own);
  EXPECT_EQ(names_in("work"), std::vector<std::string>{});
  // From the first message appended until the numbers count the last one
  // the base is never without the lock, neither while messages stand past
  // the counted ones nor between the packets.
  const auto final_high = static_cast<std::int32_t>(shared.size());
  int inside = 0;
  for (const Sample& s : samples) {
    if (s.size == empty_size || s.high >= final_high) continue;
    ++inside;
    EXPECT_TRUE(s.locked) << "unlocked at high " << s.high << " with " << s.size << " bytes";
  }
  EXPECT_GT(inside, 0) << "no look at the base while the packets were tossed (" << samples.size()
                       << " in all)";
  EXPECT_FALSE(sample_base(d / "conf/MSGS").locked);

  // LIST shows the last message read, the one before the export pointer.
  auto list = run_marlvex(d.path(), {"LIST", "ALL"});
  std::string pointer = std::to_string(final_high);
  pointer.insert(0, 8 - pointer.size(), ' ');
  for (std::string area : {"ECHOA", "ECHOB"}) {
    area.resize(24, ' ');
    EXPECT_NE(list.out.find(area + pointer), std::string::npos) << list.out;
  }
}

// DUPE on both areas: their one base keeps one list, in the .DUP file of the
// first of them (ECHOB's MSGS path would name another file), so a message
// that reaches the conference through both echos is stored once.
TEST_F(SharedBase, TwoDupeAreasOnOneBaseKeepOneList) {
  configure(two_areas(" DUPE"));
  fs::create_symlink(d / "conf/MSGS", d / "conf/ALIAS");
  fs::create_symlink(d / "conf/MSGS.NDX", d / "conf/ALIAS.NDX");
  std::string cfg = read_bytes(d / "MARLVEX.CFG");
  cfg.replace(cfg.find("AREA_MSGS msgs"), 14, "AREA_MSGS ALIAS");
  write_bytes(d / "MARLVEX.CFG", cfg);

  write_bytes(d / "work/00000001.PKT",
              packet_of({echo("ECHOA", "one"), echo("ECHOB", "two"), echo("ECHOA", "three")}));
  auto r = run_marlvex(d.path(), {"IMPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The same messages through the other echo, and one new one.
  write_bytes(d / "work/00000002.PKT",
              packet_of({echo("ECHOB", "one"), echo("ECHOA", "two"), echo("ECHOB", "four")}));
  r = run_marlvex(d.path(), {"IMPORT"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  EXPECT_EQ(subjects("conf/MSGS"), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(subjects("lost/LOST"), (std::vector<std::string>{"one", "two"}));
  const auto lost = read_base(d / "lost/LOST");
  EXPECT_EQ(lost[0].text.substr(0, 24), "DUPLICATE - AREA: ECHOB\xE3");
  EXPECT_EQ(lost[1].text.substr(0, 24), "DUPLICATE - AREA: ECHOA\xE3");
  const std::vector<std::string> conf = names_in("conf");
  EXPECT_EQ(conf, (std::vector<std::string>{"ALIAS", "ALIAS.NDX", "MSGS", "MSGS.DUP", "MSGS.NDX"}));
  const std::string list = read_bytes(d / "conf/MSGS.DUP");
  ASSERT_EQ(list.size(), 4u * 51);
  EXPECT_EQ(list.substr(16), std::string(4 * 47, '\0')) << "four keys, newest first";
  EXPECT_EQ(list.substr(0, 16).find(std::string(4, '\0')), std::string::npos);
}

// A conference whose MSGS file is the netmail or the lost-mail base would
// write that base with numbers of its own: the run refuses it before
// anything is stored, and the packet waits.
TEST_F(SharedBase, AConferenceOnASpecialBaseIsRefused) {
  struct Case {
    const char* area;  // the AREA line's path and AREA_MSGS
    const char* message;
    const char* base;
  };
  const Case cases[] = {
      {"/net\nAREA_MSGS matrix\n", "Cannot store area ECHOA in the netmail base ", "net/MATRIX"},
      {"/LOST\nAREA_MSGS LOST\n", "Cannot store area ECHOA in the lost-mail base ", "lost/LOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    configure("AREA 1 ECHOA " + d.path() + c.area);
    const std::string packet = packet_of({echo("ECHOA", "one"), echo("NOWHERE", "two")});
    write_bytes(d / "work/00000001.PKT", packet);
    const std::string before = read_bytes(d / c.base);
    auto r = run_marlvex(d.path(), {"IMPORT"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string special = d.path() + (c.base[0] == 'n' ? "/net/MATRIX" : "/lost/LOST");
    EXPECT_NE(r.err.find(c.message + special + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(d / "work/00000001.PKT"), packet);
    EXPECT_EQ(read_bytes(d / c.base), before);
  }
}

// Header numbers that no sound base has (ff ff ff ff reads as 2147483647)
// end the run before anything is written, with the base's path, whichever
// base it is and whichever command changes it.
TEST_F(SharedBase, GarbledHeaderNumbersEndTheRun) {
  struct Case {
    const char* base;
    std::vector<std::string> command;
    const char* path;  // as the error names it
  };
  const Case cases[] = {
      {"conf/MSGS", {"IMPORT"}, "/conf/MSGS"},
      {"lost/LOST", {"IMPORT"}, "/lost/LOST"},
      {"conf/MSGS", {"SET", "ECHOA", "TOP"}, "/conf/MSGS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    configure("AREA 1 ECHOA " + d / "conf" + "\n");
    const std::string sound = read_bytes(d / c.base);
    std::string msgs = sound;
    msgs.replace(0, 8, std::string(8, '\xFF'));  // high and low
    write_bytes(d / c.base, msgs);
    const std::string packet = packet_of({echo("ECHOA", "one"), echo("NOWHERE", "two")});
    write_bytes(d / "work/00000001.PKT", packet);
    auto r = run_marlvex(d.path(), c.command);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot read from " + d.path() + c.path + "\n\a");
    EXPECT_EQ(read_bytes(d / "work/00000001.PKT"), packet);
    EXPECT_EQ(read_bytes(d / c.base), msgs);
    write_bytes(d / c.base, sound);
  }
}

}  // namespace
}  // namespace marlvex
