// Unpacking bundles: which node a bundle's name belongs to, the unarchiver
// calls, and what becomes of a bundle after success and failure.
#include "import/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "host/child.h"
#include "import/packet_list.h"
#include "import/stage.h"
#include "support/run_binary.h"

namespace marlvex::import {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

// Test values come as plain int, and the casts are needed because braces refuse a narrowing
// conversion to the 16-bit fields. A number above 65535 would wrap without notice. The point stays
// 0 unless the test is about a point system.
config::FtnAddress addr(int zone, int net, int node, int point = 0) {
  return {static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
          static_cast<std::uint16_t>(node), static_cast<std::uint16_t>(point)};
}

// The default use_aka of 0 makes the name comparison start from the main address, cfg.origin.
// Another value is looked up among the AKA numbers in cfg.akas.
config::NodeEntry node_at(config::FtnAddress a, std::uint8_t use_aka = 0) {
  config::NodeEntry n;
  n.address = a;
  n.use_aka = use_aka;
  return n;
}

// Each character adds its value at its own hexadecimal place and the sum is kept in 16 bits. A
// character that counts nothing still holds its place: "1.2_" is 1 * 4096 + 0 + 2 * 16 + 0 = 4128,
// and the 2 does not move up. Text shorter than four characters is accepted too.
TEST(Hex4Value, DigitsLettersAndOtherCharacters) {
  struct Case {
    std::string_view text;
    std::uint16_t value;
  } cases[] = {
      {"0000", 0},      {"FFFF", 0xFFFF}, {"000A", 10},
      {"1234", 0x1234}, {"00G0", 256},  // letters after F go on counting: G is 16
      {"ZZZZ", 21843},                  // 35 * 4369 kept in 16 bits
      {"1.2_", 4128},                   // "." and "_" count nothing
      {"0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hex4_value(c.text), c.value) << c.text;
}

// A name is two hexadecimal differences, the node's net minus ours and the node's number minus
// ours, each in 16 bits. Node 0 is 280/4 and we are 280/5, so the net gives 0000 and the node 4 -
// 5 = -1, which is FFFF. Node 1 uses AKA 1, 281/10, so 282/12 gives 0001 and 0002; from the main
// address it would have given 0002 and 0007.
TEST(BundleNames, BelongToTheNodeByHexDifferencesOrPointForm) {
  config::Config cfg;
  cfg.origin = addr(2, 280, 5);
  config::AkaEntry aka;
  aka.address = addr(2, 281, 10);
  aka.number = 1;
  cfg.akas = {aka};
  cfg.nodes = {node_at(addr(2, 280, 4)), node_at(addr(2, 282, 12), 1), node_at(addr(2, 279, 5)),
               node_at(addr(2, 290, 3), 7)};
  // The node field is an index into cfg.nodes, not a node number, so the order of that list above
  // matters to every row.
  struct Case {
    const char* name8;
    int node;
    bool match;
  } cases[] = {
      {"0000FFFF", 0, true},  // same net, node - 1
      {"0000ffff", 0, true},  // letter case does not matter
      {"0000FFFE", 0, false},
      {"00010002", 1, true},   // net + 1, node + 2 from the AKA the node uses
      {"00020007", 1, false},  // the same differences from the main address
      {"FFFF0000", 2, true},   // net - 1
      {"000A FFE", 3, false},
      {"000AFFFE", 3, true},  // USE_AKA 7 names no AKA: the main address
  };
  for (const auto& c : cases)
    EXPECT_EQ(bundle_from_node(cfg, c.node, c.name8), c.match) << c.name8 << " node " << c.node;
}

// The system is point 26, which is 1A in hexadecimal, so its own bundles from the first node are
// called P000001A. 1B would be point 27, and a name of seven characters does not match. The second
// node, 280/7, is still matched by differences: 7 - 5 = 2 gives 00000002.
TEST(BundleNames, PointSystemTakesPAndItsPointNumberForTheFirstNode) {
  config::Config cfg;
  cfg.origin = addr(2, 280, 5, 26);
  cfg.nodes = {node_at(addr(2, 280, 5)), node_at(addr(2, 280, 7))};
  EXPECT_TRUE(bundle_from_node(cfg, 0, "P000001A"));
  EXPECT_FALSE(bundle_from_node(cfg, 0, "P000001B"));
  // The net and node are the same as ours, so the differences would be all zeros. For the first
  // node of a point system that form must not match.
  EXPECT_FALSE(bundle_from_node(cfg, 0, "00000000"));  // the boss: only the point form
  EXPECT_FALSE(bundle_from_node(cfg, 0, "P00001A"));
  EXPECT_TRUE(bundle_from_node(cfg, 1, "00000002"));  // other nodes by differences
}

// A scratch installation with a fake unarchiver that logs its arguments and
// ends with the exit code in its EXIT file (absent: 0, after leaving a packet
// in the folder named by its last argument).
class UnpackTest : public ::testing::Test {
 protected:
  // Builds a system 2:280/5 with one link, 2:280/4, so in these tests 0000FFFF is the name that
  // belongs to a node. The tests change run.cfg afterwards, before they call the code.
  void SetUp() override {
    std::filesystem::create_directories(d / "in");
    std::filesystem::create_directories(d / "work");
    run.out.console = host::Console(false);
    run.out.log = host::File::open(d / "LOG", "a");
    run.out.no_bell = true;
    run.cfg.origin = addr(2, 280, 5);
    // FILE and WORK end in a backslash, as DOS-style settings do, while the tests reach the same
    // folders by host paths such as d / "in". The code under test has to translate between the
    // two.
    run.cfg.file = d / "in\\";
    run.cfg.work = d / "work\\";
    config::NodeEntry n = node_at(addr(2, 280, 4));
    run.cfg.nodes = {n};
    // The arguments are logged before the exit code is looked at, so failing calls are recorded as
    // well. Each argument is followed by "|" and each call ends its line, which shows where one
    // argument stops even if it holds spaces. The empty loop over the arguments leaves the last
    // one in $last. The folder is listed into SEEN before the packet is written, so SEEN shows
    // what the unarchiver found there.
    std::string script =
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" +
        (d / "ARGS") +
        "'\n"
        "echo >> '" +
        (d / "ARGS") +
        "'\n"
        "echo unpacking\n"
        "if [ -f '" +
        (d / "EXIT") + "' ]; then exit $(cat '" + (d / "EXIT") +
        "'); fi\n"
        "for last; do :; done\n"
        "ls -A \"$last\" >> '" +
        (d / "SEEN") +
        "'\n"
        "printf 'pkt' > \"$last/0001.PKT\"\n";
    write_bytes(d / "UNPACK", script);
    ::chmod((d / "UNPACK").c_str(), 0755);
    // All four settings run the same script, so the type that was chosen shows in the argument
    // list and the log label, not in the program.
    for (std::string* p : {&run.cfg.unzip, &run.cfg.unarc, &run.cfg.unarj, &run.cfg.unlzh})
      *p = d / "UNPACK";
  }
  // The log is still open for writing while the test reads it by its path, so it is flushed first;
  // otherwise the newest lines could be missing.
  std::string log() {
    run.out.log.flush();
    return read_bytes(d / "LOG");
  }
  // The unarchiver's calls, its private folder in WORK written {STAGE}.
  std::string calls() {
    static const std::regex stage(R"(\.marlvex-unpack\.[A-Za-z0-9]{6}/out/)");
    return std::regex_replace(read_bytes(d / "ARGS"), stage, "{STAGE}");
  }
  // WORK's files with their bytes, the stage folders left counted apart.
  std::map<std::string, std::string> work_files(int* stages = nullptr) {
    std::map<std::string, std::string> files;
    if (stages != nullptr) *stages = 0;
    for (auto& e : std::filesystem::directory_iterator(d / "work")) {
      std::string name = e.path().filename().string();
      if (name.rfind(kStagePrefix, 0) == 0) {
        if (stages != nullptr) ++*stages;
        continue;
      }
      files[name] = e.is_regular_file() ? read_bytes(e.path().string()) : "";
    }
    return files;
  }
  // Returns what went to stderr. The stdout text is fetched as well, though it is dropped, because
  // fetching is what ends the capture and gives the real stream back.
  std::string run_quietly() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    unpack_bundles(run);
    ::testing::internal::GetCapturedStdout();
    return ::testing::internal::GetCapturedStderr();
  }

  // Declared before run, so that run and its open log are destroyed first and the scratch folder
  // after them.
  ScratchDir d;
  frame::Run run;
};

// The bundle's content is the word "bundle", which is no archive. It is unpacked all the same,
// because a name that matches a node is handled by that node's COMPRESS type and not by its first
// bytes.
TEST_F(UnpackTest, EachCompressTypeGetsItsArgumentListAndTheBundleIsDeleted) {
  struct Case {
    config::Compress type;
    const char* label;
    std::string args;  // with {B} = bundle, {W} = work
  } cases[] = {
      {config::Compress::kZip, "UNZIP    : ", "-O|{B}|{W}|"},
      {config::Compress::kArc, "UNARC    : ", "-R|{B}|{W}|"},
      {config::Compress::kArj, "UNARJ    : ", "E|-U|{B}|{W}|"},
      {config::Compress::kLzh, "UNLZH    : ", "E|{B}|{W}|"},
  };
  for (const auto& c : cases) {
    // The script appends to ARGS, so the file is removed before each type; otherwise the
    // comparison would also see the earlier calls.
    std::filesystem::remove(d / "ARGS");
    run.cfg.nodes[0].compress = c.type;
    write_bytes(d / "in/0000FFFF.TU3", "bundle");
    // 0000FFFE is a node difference of -2 and belongs to no node here. It also has the form of a
    // clock-named bundle, but its content has no archive signature, so it has to stay.
    write_bytes(d / "in/0000FFFE.TU3", "someone else's");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(unpack_bundles(run), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string args = c.args;
    args.replace(args.find("{B}"), 3, d / "in/0000FFFF.TU3");
    args.replace(args.find("{W}"), 3, d / "work/{STAGE}");
    EXPECT_EQ(calls(), args + "\n") << c.label;
    EXPECT_FALSE(std::filesystem::exists(d / "in/0000FFFF.TU3")) << c.label;
    EXPECT_TRUE(std::filesystem::exists(d / "in/0000FFFE.TU3")) << "no node's bundle stays";
    int stages = 0;
    EXPECT_EQ(work_files(&stages), (std::map<std::string, std::string>{{"0001.PKT", "pkt"}}));
    EXPECT_EQ(stages, 0) << "the unarchiver's folder is gone";
    // Without this the next type's packet would find its name taken in WORK and arrive under a new
    // one, and the exact comparison above would fail.
    std::filesystem::remove(d / "work/0001.PKT");
    EXPECT_NE(log().find(std::string("\r\n             ") + c.label + "0000FFFF.TU3"),
              std::string::npos);
    EXPECT_NE(out.find("unpacking\n"), std::string::npos) << "the child's output is shown";
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no control sequences without a terminal";
    if (c.type == config::Compress::kLzh) {
      EXPECT_EQ(out.find("Executing: LZH E\n"), 0u);
    }
  }
}

// Puts one bundle per weekday in the folder, each with a different digit and one in lower case.
// XX0 has the right node name but no day code, so it must be the only file left.
TEST_F(UnpackTest, EveryDayCodeIsSearched) {
  for (const char* ext : {"SU0", "MO1", "tu2", "WE3", "TH4", "FR5", "SA9", "XX0"})
    write_bytes(d / ("in/0000FFFF." + std::string(ext)), "b");
  unpack_bundles(run);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(d / "in"))
    left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0000FFFF.XX0"}));
}

// An exit code is shown as a signed byte: 200 becomes 200 - 256 = -56 and 255 becomes -1, while 3
// stays 3. With BAD set the bundle is moved there and a second line says so; with an empty BAD it
// stays where it was.
TEST_F(UnpackTest, FailingUnarchiverWithAndWithoutBad) {
  struct Case {
    const char* code;
    int shown;
  } cases[] = {{"3", 3}, {"200", -56}, {"255", -1}};
  for (const auto& c : cases) {
    for (bool with_bad : {false, true}) {
      // BAD starts anew each round. A bundle of this name left from the round before would make
      // the move choose another extension, and the check for bad/0000FFFF.MO0 would then look at
      // the old copy.
      std::filesystem::remove_all(d / "bad");
      run.cfg.bad = with_bad ? d / "bad\\" : "";
      if (with_bad) std::filesystem::create_directories(d / "bad");
      write_bytes(d / "EXIT", c.code);
      write_bytes(d / "in/0000FFFF.MO0", "not an archive");
      ::testing::internal::CaptureStderr();
      ::testing::internal::CaptureStdout();
      unpack_bundles(run);
      ::testing::internal::GetCapturedStdout();
      std::string err = ::testing::internal::GetCapturedStderr();
      std::string expected =
          "ERROR: Called program has returned exit code " + std::to_string(c.shown) + "\n";
      if (with_bad) expected += "File 0000FFFF.MO0 has been moved to BAD directory\n";
      EXPECT_EQ(err, expected) << c.code;
      EXPECT_EQ(std::filesystem::exists(d / "in/0000FFFF.MO0"), !with_bad) << c.code;
      if (with_bad) {
        EXPECT_EQ(read_bytes(d / "bad/0000FFFF.MO0"), "not an archive");
      }
      // Needed after the rounds without BAD, where the bundle stays behind. After a move there is
      // nothing to remove, which is no error.
      std::filesystem::remove(d / "in/0000FFFF.MO0");
    }
  }
}

// A program that never ran says nothing about the bundle, so the bundle is not treated as bad: it
// stays in the inbound folder although BAD is set. A program that ran and failed has its bundle
// moved, as the test before this one shows.
TEST_F(UnpackTest, UnarchiverThatCannotBeStartedLeavesTheBundle) {
  run.cfg.unzip = "no-such-unarchiver-marlvex";
  run.cfg.bad = d / "bad\\";
  std::filesystem::create_directories(d / "bad");
  write_bytes(d / "in/0000FFFF.MO0", "b");
  ::testing::internal::CaptureStderr();
  unpack_bundles(run);
  std::string err = ::testing::internal::GetCapturedStderr();
  // The message quotes the search path of the running process, so the expected text is built from
  // the same variable. An unset PATH is expected as empty text.
  const char* path = std::getenv("PATH");
  EXPECT_EQ(err, "ERROR: Cannot execute external program! \n"
                 "Program no-such-unarchiver-marlvex, looked for along PATH (" +
                     std::string(path != nullptr ? path : "") + ") and in " + host::adapter_dir() +
                     "\nReason: No such file or directory\n");
  EXPECT_TRUE(std::filesystem::exists(d / "in/0000FFFF.MO0"));
  EXPECT_FALSE(std::filesystem::exists(d / "bad/0000FFFF.MO0"));
}

// The sizes are an empty file, exactly twice 16384 and 16384 + 7 = 16391 bytes, so a copy that
// works in blocks meets no data, a last block that is full and a short last block. The result is 1
// when the bundle was moved and 0 when it was not.
TEST_F(UnpackTest, MoveToBadCopiesWholeChunksAndRemainders) {
  std::filesystem::create_directories(d / "bad");
  run.cfg.bad = d / "bad\\";
  for (std::size_t size : {std::size_t{0}, std::size_t{16384 * 2}, std::size_t{16384 + 7}}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 7));
    write_bytes(d / "in/X.MO0", bytes);
    EXPECT_EQ(move_to_bad(run, run.cfg.file + "X.MO0", "X.MO0"), 1);
    EXPECT_EQ(read_bytes(d / "bad/X.MO0"), bytes) << size;
    EXPECT_FALSE(std::filesystem::exists(d / "in/X.MO0"));
    std::filesystem::remove(d / "bad/X.MO0");
  }
  // BAD naming the FILE directory must not truncate the bundle.
  write_bytes(d / "in/Y.MO0", "keep");
  run.cfg.bad = run.cfg.file;
  EXPECT_EQ(move_to_bad(run, run.cfg.file + "Y.MO0", "Y.MO0"), 0);
  EXPECT_EQ(read_bytes(d / "in/Y.MO0"), "keep");
}

// Bundles unpacked one after the other into a WORK that already holds a
// packet of the name they bring: every packet arrives, none is replaced.
TEST_F(UnpackTest, NothingInWorkIsReplaced) {
  write_bytes(d / "work/0001.pkt", "left over");
  write_bytes(d / "in/0000FFFF.MO0", "bundle one");
  write_bytes(d / "in/0000FFFF.TU0", "bundle two");
  run_quietly();
  int stages = 0;
  std::map<std::string, std::string> files = work_files(&stages);
  EXPECT_EQ(stages, 0);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files["0001.pkt"], "left over");
  for (const auto& [name, bytes] : files) {
    if (name == "0001.pkt") continue;
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}\\.PKT"))) << name;
    EXPECT_EQ(bytes, "pkt") << name;
    EXPECT_NE(log().find("Renamed  : 0001.PKT to " + name), std::string::npos) << name;
  }
  // SEEN collects the listings of both calls. Had the second bundle been unpacked into a folder
  // still holding the first one's packet, that name would stand here.
  EXPECT_EQ(read_bytes(d / "SEEN"), "") << "the unarchiver always gets an empty folder";
  PacketList list;
  EXPECT_EQ(find_packets(run.cfg.work, list), 3);
}

// What a killed run left in WORK: each case is one stage folder, made as a
// run makes it, and what the next run does with it.
TEST_F(UnpackTest, LeftoverStagesAreCompletedOrDiscarded) {
  enum class Mark { kNone, kHalf, kWhole };
  enum class Bundle { kThere, kGone, kNewOfTheSameName };
  struct Case {
    const char* what;
    Mark mark;
    Bundle bundle;
    bool staged_packet_arrives;
    bool unpacked_again;
  } cases[] = {
      {"killed before the mark", Mark::kNone, Bundle::kThere, false, true},
      {"killed while the mark was written", Mark::kHalf, Bundle::kThere, false, true},
      {"killed after the mark, bundle not deleted", Mark::kWhole, Bundle::kThere, false, true},
      {"killed after the bundle was deleted", Mark::kWhole, Bundle::kGone, true, false},
      {"bundle deleted, a new one of its name came", Mark::kWhole, Bundle::kNewOfTheSameName, true,
       true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(d / "work");
    std::filesystem::create_directories(d / "work");
    std::filesystem::remove(d / "ARGS");
    const std::string bundle = d / "in/0000FFFF.MO0";
    write_bytes(bundle, "the bundle");
    std::optional<Stage> stage = make_stage(d / "work");
    ASSERT_TRUE(stage);
    // The staged packet is 0009.PKT and the script always makes 0001.PKT, so the name found in
    // WORK later tells which of the two ways the mail came.
    write_bytes(stage->out() + "0009.PKT", "staged");
    // The identity is read while the first bundle still exists. It is what tells that bundle from
    // a later one at the same path.
    BundleMark mark{bundle, host::entry_info(bundle)};
    if (c.mark == Mark::kWhole) {
      ASSERT_TRUE(write_mark(*stage, mark));
    }
    if (c.mark == Mark::kHalf) {
      std::string whole = encode_mark(mark);
      // Cutting the last three bytes stands for a run that was killed while writing the mark.
      write_bytes(stage->mark(), whole.substr(0, whole.size() - 3));
    }
    if (c.bundle != Bundle::kThere) std::filesystem::remove(bundle);
    // The host may give the new file the old inode number, but its size differs: 12 bytes against
    // 10.
    if (c.bundle == Bundle::kNewOfTheSameName) write_bytes(bundle, "a new bundle");

    run_quietly();
    int stages = 0;
    std::map<std::string, std::string> files = work_files(&stages);
    EXPECT_EQ(stages, 0) << c.what;
    EXPECT_EQ(files.count("0009.PKT"), c.staged_packet_arrives ? 1u : 0u) << c.what;
    EXPECT_EQ(files.count("0001.PKT"), c.unpacked_again ? 1u : 0u) << c.what;
    EXPECT_EQ(files.size(), (c.staged_packet_arrives ? 1u : 0u) + (c.unpacked_again ? 1u : 0u))
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(bundle)) << c.what;
    if (c.staged_packet_arrives) {
      EXPECT_NE(log().find("Resumed  : 0000FFFF.MO0"), std::string::npos) << c.what;
    }
  }
}

// A mark decides whether staged packets are kept, so a damaged one must be refused and not read in
// part. The path holds a line end on purpose: it must come back whole and not be taken for the end
// of a field.
TEST(BundleMarks, OnlyAWholeMarkIsRead) {
  BundleMark mark;
  mark.path = "/srv/ftn/in/0000FFFF.MO0\nwith a line end";
  mark.identity.kind = host::EntryKind::kRegular;
  mark.identity.device = 2049;
  mark.identity.inode = 1234567;
  mark.identity.size = 16391;
  mark.identity.mtime_sec = 1700000000;
  mark.identity.mtime_nsec = 999999999;
  std::string whole = encode_mark(mark);
  // The span only points into the string. Passing a temporary, as the loop below does with substr,
  // works because the temporary lives until the whole expression is done.
  auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  auto back = decode_mark(bytes(whole));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, mark.path);
  EXPECT_TRUE(back->identity.same_file(mark.identity));
  // Tries every shorter length, from nothing up to one byte missing.
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(decode_mark(bytes(whole.substr(0, n)))) << "cut at " << n;
  EXPECT_FALSE(decode_mark(bytes(whole + "x")));
  std::string garbled = whole;
  // The device number is found in the mark as decimal text. Changing its first digit to a letter
  // keeps the length right, so the refusal must come from the field itself.
  garbled[garbled.find("2049")] = 'x';
  EXPECT_FALSE(decode_mark(bytes(garbled)));
}

// A name that BAD holds already, whatever the entry is, is never written:
// the copy takes the next free extension.
TEST_F(UnpackTest, MoveToBadNeverWritesOverWhatBadHolds) {
  std::filesystem::create_directories(d / "bad");
  run.cfg.bad = d / "bad\\";
  write_bytes(d / "victim", "outside");
  write_bytes(d / "bad/X.MO0", "an older bad bundle");
  ::symlink((d / "victim").c_str(), (d / "bad/x.mo1").c_str());
  ::symlink((d / "nowhere").c_str(), (d / "bad/X.MO2").c_str());
  write_bytes(d / "in/X.MO0", "new");
  std::string moved_as;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(move_to_bad(run, run.cfg.file + "X.MO0", "X.MO0", &moved_as), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(moved_as, "X.MO3");
  EXPECT_EQ(read_bytes(d / "bad/X.MO3"), "new");
  EXPECT_EQ(read_bytes(d / "bad/X.MO0"), "an older bad bundle");
  EXPECT_EQ(read_bytes(d / "victim"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(d / "bad/x.mo1"));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "bad/X.MO2"));
  EXPECT_FALSE(std::filesystem::exists(d / "nowhere"));
  EXPECT_FALSE(std::filesystem::exists(d / "in/X.MO0"));
  EXPECT_NE(err.find("X.MO2 is a symbolic link, left alone"), std::string::npos) << err;
}

// Letter case does not matter, but .PKT must be the last extension, so c.PKT.BAD is left out, and
// so is a folder with a fitting name. The result is the number of names in the list.
TEST(FindPackets, ListsPktFilesByNameAndNothingElse) {
  ScratchDir d;
  for (const char* n : {"b.pkt", "A.PKT", "c.PKT.BAD", "d.BAD", "e.pk"}) write_bytes(d / n, "x");
  std::filesystem::create_directories(d / "dir.PKT");
  ::symlink((d / "b.pkt").c_str(), (d / "link.PKT").c_str());  // a link is no packet of WORK's
  PacketList list;
  EXPECT_EQ(find_packets(d.path() + "\\", list), 2);
  EXPECT_EQ(list.names, (std::vector<std::string>{"A.PKT", "b.pkt"}));
  ScratchDir empty;
  // The list still holds two names from the first call. The search has to empty it, not add to it.
  EXPECT_EQ(find_packets(empty.path() + "\\", list), 0);
  EXPECT_TRUE(list.names.empty());
}

}  // namespace
}  // namespace marlvex::import

namespace marlvex::import {
namespace {

// Content is matched on more than a first byte: 0x1A followed by 0 is no ARC bundle, and "PK"
// alone is too short for ZIP. For LZH the method text starts at the third byte, after two bytes
// that may vary in real files. An empty head must give no type and must not be read.
TEST(ClockNamedBundles, ArchiveTypeFromTheFirstBytes) {
  struct Case {
    std::vector<std::uint8_t> head;
    std::optional<config::Compress> type;
  } cases[] = {
      {{'P', 'K', 3, 4, 20, 0}, config::Compress::kZip},
      {{'P', 'K', 5, 6, 0, 0}, config::Compress::kZip},
      {{0x60, 0xEA, 0x2A, 0}, config::Compress::kArj},
      {{0x1A, 2, 'A', '.', 'P'}, config::Compress::kArc},
      {{0x22, 0x5C, '-', 'l', 'h', '5', '-', 0}, config::Compress::kLzh},
      {{0x22, 0x5C, '-', 'l', 'z', 's', '-'}, config::Compress::kLzh},
      {{0x1A, 0}, std::nullopt},
      {{'P', 'K'}, std::nullopt},
      {{0x02, 0x00, 0x01, 0x00}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_type(c.head), c.type);
}

// All eight characters must be hexadecimal digits in either letter case, so the g, the missing
// digit and the P of the point form are refused. The extension needs its full three characters.
TEST(ClockNamedBundles, EightHexDigitsAndAnExtension) {
  struct Case {
    const char* name;
    bool clock;
  } cases[] = {{"6b29cb27.su0", true}, {"0000FFFF.MO1", true}, {"6b29cb2g.su0", false},
               {"6b29cb2.su0", false}, {"P0000003.MO0", false}, {"6b29cb27.su", false}};
  for (const auto& c : cases) EXPECT_EQ(clock_named_bundle(c.name), c.clock) << c.name;
}

// A bundle of a current tosser, named by the clock: real ZIP content
// unpacked with the ZIP unarchiver; content of no archive stays, reported.
TEST_F(UnpackTest, ClockNamedBundleUnpackedByItsContent) {
  run.cfg.nodes[0].compress = config::Compress::kArj;
  write_bytes(d / "in/6b29cb27.su0", std::string("PK\x03\x04rest of a zip", 18));
  write_bytes(d / "in/6b29cb28.su0", "plain text, no archive");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  unpack_bundles(run);
  ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  // The log of calls holds this single line, so no unarchiver was started for the plain text file.
  EXPECT_EQ(calls(), "-O|" + (d / "in/6b29cb27.su0") + "|" + (d / "work/{STAGE}") + "|\n")
      << "the ZIP argument list, not the node's ARJ one";
  EXPECT_FALSE(std::filesystem::exists(d / "in/6b29cb27.su0"));
  EXPECT_TRUE(std::filesystem::exists(d / "in/6b29cb28.su0"));
  EXPECT_NE(err.find("ERROR: 6b29cb28.su0 is no archive of a known type, left in place"),
            std::string::npos)
      << err;
  EXPECT_NE(log().find("UNZIP    : 6b29cb27.su0"), std::string::npos);
}

}  // namespace
}  // namespace marlvex::import
