/*
 * Runs bundle_packets from end to end: packets made by the fixture are closed with their
 * terminator, handed to an archiver, and announced to the mailer by a flow file or a file attach.
 * One group uses the real archiver adapters and unpacks the result with independent tools; the
 * others use small shell scripts that record, fail or delay. Each test fills cfg.nodes first, then
 * calls make_packets, then bundle_packets, and judges by the files, the log and the terminal
 * output. The last tests run several archivers at once and expect the same result as one after
 * another.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "outbound/bundle.h"
#include "outbound/forward_record.h"
#include "fixture.h"
#include "outbound/stored_message.h"
#include "pty_screen.h"

namespace marlvex::outbound {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::run_program;
using marlvex::testing::write_bytes;
using testing::aka;
using testing::node;
using testing::write_script;

// Looks for an executable file in each element of PATH. When no colon is left, find returns npos
// and min turns it into the end of the string, so the last element is tried too and i then moves
// past the size and ends the loop.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = std::min(p.find(':', i), p.size());
    if (::access((p.substr(i, j - i) + "/" + program).c_str(), X_OK) == 0) return true;
    i = j + 1;
  }
  return false;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The packet as the export leaves it for node 0: its header, and the
// terminator that bundle_packets writes.
std::string expected_packet(const PacketState& state) {
  // The template is filled by make_packets, so this is of use only after that call.
  auto h = encode_packet_header(state.header_template);
  return std::string(h.begin(), h.end()) + std::string(2, '\0');
}

struct RealCase {
  const char* name;
  config::Compress compress;
  const char* adapter;
  const char* label;
  // The Debian tool that reads the bundle back, and its arguments around
  // the bundle path (BUNDLE) and the folder to unpack into (DIR).
  const char* tool;
  // BUNDLE, DIR and DIR/ stand for whole arguments and are replaced just before the run. The Arc
  // and Lzh cases name no folder, which is why the check folder is also passed to run_program
  // itself.
  std::vector<std::string> unpack;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealArchivers : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealArchivers, PackTheNodesPacketIntoItsBundle) {
  const RealCase& c = GetParam();
  const std::string adapters = std::string(MARLVEX_SOURCE_DIR) + "/adapters";
  // A missing adapter or tool fails the test instead of skipping it, so an incomplete setup cannot
  // pass unnoticed. FAIL also returns from the test at once.
  if (!std::filesystem::exists(adapters + "/" + c.adapter))
    FAIL() << "the archiver adapter " << c.adapter << " is missing in " << adapters;
  if (!on_path(c.tool))
    FAIL() << "the Debian tool " << c.tool
           << " is not installed; the adapters need zip, unzip, "
              "arc, arj, jlha-utils and lhasa";
  setenv("MARLVEX_ADAPTERS", adapters.c_str(), 1);

  testing::BundleRun r;
  config::NodeEntry n = node({2, 280, 2, 0});
  n.compress = c.compress;
  r.run.cfg.nodes = {n};
  r.make_packets({0});
  // The name and the expected content are taken before the run, because the packet is gone from
  // the folder afterwards.
  const std::string packet = r.state.slots[0].export_name;
  const std::string expect = expected_packet(r.state);

  bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);

  // The list is exact, so it also shows that the packet's forward record has gone along with the
  // packet.
  EXPECT_EQ(testing::file_names(r.dir / "out"),
            (std::vector<std::string>{"0000ffff.MO0", "01180002.flo"}))
      << "the packet is moved into the bundle";
  EXPECT_EQ(read_bytes(r.out("01180002.flo")), "^" + r.out("0000ffff.MO0") + "\r\n");
  EXPECT_EQ(r.log(), std::string("\r\n             ") + c.label + "0000ffff.MO0");

  std::string check = r.dir / "check";
  std::filesystem::create_directories(check);
  std::vector<std::string> args;
  for (const std::string& a : c.unpack)
    args.push_back(a == "BUNDLE" ? r.out("0000ffff.MO0")
                   : a == "DIR"  ? check
                   : a == "DIR/" ? check + "/"
                                 : a);
  auto unpacked = run_program(c.tool, args, check);
  // The checks below read names[0], so the test stops here if unpacking failed, with the tool's
  // output as the reason.
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out << unpacked.err;
  auto names = testing::file_names(check);
  ASSERT_EQ(names.size(), 1u) << "one packet in the bundle";
  // Letter case is ignored for the name only; the content has to match byte for byte.
  EXPECT_EQ(lower(names[0]), lower(packet));
  EXPECT_EQ(read_bytes(check + "/" + names[0]), expect);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, RealArchivers,
    ::testing::Values(
        RealCase{"Zip",
                 config::Compress::kZip,
                 "PKZIP",
                 "ZIP      : ",
                 "unzip",
                 {"-o", "-j", "-qq", "BUNDLE", "-d", "DIR"}},
        RealCase{"Arc", config::Compress::kArc, "PKARC", "ARC      : ", "arc", {"x", "BUNDLE"}},
        RealCase{"Arj",
                 config::Compress::kArj,
                 "ARJ",
                 "ARJ      : ",
                 "arj",
                 {"e", "-y", "BUNDLE", "DIR/"}},
        RealCase{"Lzh", config::Compress::kLzh, "LZH", "LZH      : ", "lhasa", {"xfiq", "BUNDLE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stand-in archiver that records its arguments, makes the bundle and
// removes the packet, as the real ones do.
std::string recording_archiver(const testing::BundleRun& r) {
  // An archiver is called with three arguments: option, bundle path and packet path. They are
  // written one to a line into a file named after the script plus ".args". The packet is removed
  // only if writing the bundle worked.
  return write_script(r.dir / "archiver",
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                      "echo bundle > \"$2\" && rm -f \"$3\"\n");
}

struct ArgumentCase {
  config::Compress compress;
  const char* option;
  const char* console;
};

// The archiver is a host program and gets POSIX paths, while the flow file keeps the DOS form of
// PACKET for the mailer. With C: mapped to the scratch folder, C:\OUT\0000ffff.MO0 is passed as
// the scratch path followed by /OUT/0000ffff.MO0. LZH alone also prints a line to standard output
// here.
TEST(BundlePackets, ArgumentsInHostFormForADosPacketFolder) {
  for (const ArgumentCase& c :
       {ArgumentCase{config::Compress::kZip, "-M", ""},
        ArgumentCase{config::Compress::kArc, "-M", ""},
        ArgumentCase{config::Compress::kArj, "M", ""},
        ArgumentCase{config::Compress::kLzh, "M", "Executing: LZH M\r\n"}}) {
    testing::BundleRun r;
    setenv("MARLVEX_DRIVE_C", r.dir.path().c_str(), 1);
    std::filesystem::create_directories(r.dir / "OUT");
    r.run.cfg.packet = "C:\\OUT\\";
    std::string program = recording_archiver(r);
    // All four settings point to the script, so the compression type of the case alone decides the
    // option.
    r.run.cfg.zip = r.run.cfg.arc = r.run.cfg.arj = r.run.cfg.lzh = program;
    config::NodeEntry n = node({2, 280, 2, 0});
    n.compress = c.compress;
    r.run.cfg.nodes = {n};
    // Packets are named from cfg.packet and cfg.nodes, so both have to be set before this call.
    r.make_packets({0});
    std::string packet = r.state.slots[0].export_name;

    ::testing::internal::CaptureStdout();
    bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console);
    unsetenv("MARLVEX_DRIVE_C");

    EXPECT_EQ(read_bytes(program + ".args"), std::string(c.option) + "\n" + r.dir.path() +
                                                 "/OUT/0000ffff.MO0\n" + r.dir.path() + "/OUT/" +
                                                 packet + "\n");
    EXPECT_EQ(read_bytes(r.dir / "OUT/01180002.flo"), "^C:\\OUT\\0000ffff.MO0\r\n");
  }
}

// As point 3 we give each bundle the stem P0000003 whatever the node, so only the digit keeps them
// apart. Node index 0 takes MO0 and node index 2 takes MO1; the node without a packet uses up no
// digit and gets no flow file.
TEST(BundlePackets, APointSystemNamesEveryBundleByItsPoint) {
  testing::BundleRun r;
  r.run.cfg.origin = {2, 280, 1, 3};
  r.run.cfg.zip = recording_archiver(r);
  r.run.cfg.nodes = {node({2, 280, 2, 0}), node({2, 280, 5, 0}), node({2, 280, 9, 0})};
  r.make_packets({0, 2});  // node 1 received nothing
  bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);
  EXPECT_EQ(
      testing::file_names(r.dir / "out"),
      (std::vector<std::string>{"01180002.flo", "01180009.flo", "P0000003.MO0", "P0000003.MO1"}));
  EXPECT_EQ(read_bytes(r.out("01180009.flo")), "^" + r.out("P0000003.MO1") + "\r\n");
}

// Without a mailer interface the bundle is still packed, but no flow file, message or semaphore
// announces it.
TEST(BundlePackets, InterfaceNoneLeavesOnlyTheBundle) {
  testing::BundleRun r;
  r.run.cfg.interface = config::Interface::kNone;
  r.run.cfg.zip = recording_archiver(r);
  r.run.cfg.nodes = {node({2, 280, 2, 0})};
  r.make_packets({0});
  bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);
  EXPECT_EQ(testing::file_names(r.dir / "out"), std::vector<std::string>{"0000ffff.MO0"});
  EXPECT_TRUE(testing::file_names(r.dir / "mail").empty());
  EXPECT_TRUE(testing::file_names(r.dir / "fd").empty());
}

// The AKA chosen for the name has to be the origin of the message as well. AKA 2:281/10 against
// node 2:280/2 gives 0001 and 0008, so the bundle is 00010008.MO0 and the message comes from
// 2:281/10. No flow file is written, and both semaphores tell the mailer to look again.
TEST(BundlePackets, FrontDoorGetsAFileAttachFromTheAkaThatNamedTheBundle) {
  testing::BundleRun r;
  r.run.cfg.interface = config::Interface::kFrontDoor;
  r.run.cfg.zip = recording_archiver(r);
  r.run.cfg.akas = {aka(1, {2, 281, 10, 0}, "othernet")};
  r.run.cfg.nodes = {node({2, 280, 2, 0}, 1)};
  r.make_packets({0});
  bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);
  EXPECT_EQ(testing::file_names(r.dir / "out"), std::vector<std::string>{"00010008.MO0"});
  std::string msg = read_bytes(r.dir / "mail/2.msg");
  std::vector<std::uint8_t> bytes(msg.begin(), msg.end());
  auto h = outbound::decode_stored_header(bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->subject, r.out("00010008.MO0")) << "the host form of a POSIX folder";
  EXPECT_EQ(h->orig_net, 281);
  EXPECT_EQ(h->orig_node, 10);
  EXPECT_NE(outbound::stored_message_text(bytes).find("\x01MSGID: 2:281/10@othernet "),
            std::string::npos);
  EXPECT_EQ(testing::file_names(r.dir / "fd"),
            (std::vector<std::string>{"FDRESCAN.NOW", "FMRESCAN.NOW"}));
}

// The run ends in the child process of the death test, and the parent then reads the files it
// left. No flow file may exist, as the mailer would be told of a bundle that was not made, and
// node 2:280/3, whose bundle would be 0000fffe.MO0, must not have been reached.
TEST(BundlePacketsDeathTest, AFailingArchiverEndsTheRunAndKeepsThePacket) {
  testing::BundleRun r;
  r.run.cfg.zip = write_script(r.dir / "failing", "echo broken >&2; exit 2\n");
  r.run.cfg.nodes = {node({2, 280, 2, 0}), node({2, 280, 3, 0})};
  r.make_packets({0, 1});
  const std::string packet = r.state.slots[0].export_name;
  EXPECT_EXIT(bundle_packets(r.run, r.state, r.folder, PacketKind::kExport),
              ::testing::ExitedWithCode(1), "ERROR: Called program has returned exit code 2\n");
  // The packet stays with its terminator for the next run; the next node is not packed.
  std::string kept = read_bytes(r.out(packet));
  // The extra two bytes are the terminator, so it is written before the archiver starts.
  ASSERT_EQ(kept.size(), kPacketHeaderSize + 2);
  EXPECT_EQ(kept.substr(kPacketHeaderSize), std::string(2, '\0'));
  EXPECT_FALSE(std::filesystem::exists(r.out("01180002.flo")));
  EXPECT_FALSE(std::filesystem::exists(r.out("0000fffe.MO0")));
  EXPECT_NE(r.log().find("\r\n             ZIP      : 0000ffff.MO0"
                         "\r\n             ERROR: Called program has returned exit code 2"),
            std::string::npos);
}

// The exit code is shown as a signed byte, so 255 becomes -1. That value must still lead to the
// message about the called program and not to the one for a program that could not be started.
TEST(BundlePacketsDeathTest, ExitCode255IsNotAFailedStart) {
  testing::BundleRun r;
  r.run.cfg.arj = write_script(r.dir / "failing", "exit 255\n");
  config::NodeEntry n = node({2, 280, 2, 0});
  n.compress = config::Compress::kArj;
  r.run.cfg.nodes = {n};
  r.make_packets({0});
  EXPECT_EXIT(bundle_packets(r.run, r.state, r.folder, PacketKind::kExport),
              ::testing::ExitedWithCode(1), "ERROR: Called program has returned exit code -1\n");
}

TEST(BundlePacketsDeathTest, AnArchiverThatCannotBeStarted) {
  // Zip and Lzh are both tried because they are run differently: on a terminal Zip gets a window
  // and Lzh does not. The failed start has to be reported in the same words for each.
  for (config::Compress type : {config::Compress::kZip, config::Compress::kLzh}) {
    testing::BundleRun r;
    r.run.cfg.zip = r.run.cfg.lzh = "marlvex-no-such-archiver";
    config::NodeEntry n = node({2, 280, 2, 0});
    n.compress = type;
    r.run.cfg.nodes = {n};
    r.make_packets({0});
    EXPECT_EXIT(bundle_packets(r.run, r.state, r.folder, PacketKind::kExport),
                ::testing::ExitedWithCode(1),
                "ERROR: Cannot execute external program! \nProgram marlvex-no-such-archiver, "
                "looked for along PATH .* and in .*\nReason: No such file or directory\n");
    // The packet waits beside its record for the next run.
    const std::string packet = r.state.slots[0].export_name;
    // file_names returns a sorted list, and the record's name sorts before the packet's.
    EXPECT_EQ(testing::file_names(r.dir / "out"),
              (std::vector<std::string>{forward_record_name(packet), packet}));
  }
}

// ZIP, ARC and ARJ are expected in a window with the command in its title, LZH on the plain screen
// with a line of text. The sequence ESC [?1049h switches to the alternate screen, so finding it
// tells the two apart.
TEST(BundlePackets, OnATerminalTheArchiverRunsInItsTitledWindow) {
  struct TitleCase {
    config::Compress compress;
    const char* shown;
  };
  for (const TitleCase& c :
       {TitleCase{config::Compress::kZip, "\u2524\x1b[1m Executing: PKZIP -M \x1b[0m\u251C"},
        TitleCase{config::Compress::kArc, "\u2524\x1b[1m Executing: PKARC -M \x1b[0m\u251C"},
        TitleCase{config::Compress::kArj, "\u2524\x1b[1m Executing: ARJ M \x1b[0m\u251C"},
        TitleCase{config::Compress::kLzh, "Executing: LZH M\r"}}) {
    testing::BundleRun r;
    r.run.cfg.zip = r.run.cfg.arc = r.run.cfg.arj = r.run.cfg.lzh = recording_archiver(r);
    config::NodeEntry n = node({2, 280, 2, 0});
    n.compress = c.compress;
    r.run.cfg.nodes = {n};
    r.make_packets({0});
    auto pty = frame::testing::run_on_pty([&] {
      // The fixture starts with a console that is not a terminal; it is replaced inside the
      // callback, where the output goes to the pty.
      r.run.out.console = host::Console(true);
      bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);
      return 0;
    });
    EXPECT_EQ(pty.exit_code, 0);
    EXPECT_NE(pty.output.find(c.shown), std::string::npos) << pty.output;
    bool windowed = pty.output.find("\x1b[?1049h") != std::string::npos;
    EXPECT_EQ(windowed, c.compress != config::Compress::kLzh);
  }
}

// Archivers at the same time show their output as one at a time would, in
// node order, whichever ends first: without a terminal on standard output,
// on a terminal each in its own titled window.
TEST(BundlePackets, ArchiversAtTheSameTimeShowTheirOutputInNodeOrder) {
  // Two archivers may run at once, and the script delays the one for 0000ffff, the bundle of the
  // first node, so the second ends first. Output passed on as it arrives would then come in the
  // wrong order. The nodes use ZIP and ARJ so that their window titles can be told apart.
  for (bool terminal : {false, true}) {
    testing::BundleRun r;
    // The first node's archiver ends last.
    r.run.cfg.zip = r.run.cfg.arj = write_script(
        r.dir / "archiver",
        "case \"$2\" in *0000ffff*) sleep 0.3 ;; esac\n"
        "echo \"packed ${2##*/}\"; echo bundle > \"$2\" && rm -f \"$3\"\n");
    config::NodeEntry arj = node({2, 280, 3, 0});
    arj.compress = config::Compress::kArj;
    r.run.cfg.nodes = {node({2, 280, 2, 0}), arj};
    r.make_packets({0, 1});
    setenv("MARLVEX_ARCHIVERS", "2", 1);
    auto pty = frame::testing::run_on_pty([&] {
      r.run.out.console = host::Console(terminal);
      bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);
      return 0;
    });
    unsetenv("MARLVEX_ARCHIVERS");
    EXPECT_EQ(pty.exit_code, 0);
    const std::size_t first = pty.output.find("packed 0000ffff.MO0");
    const std::size_t second = pty.output.find("packed 0000fffe.MO0");
    ASSERT_NE(first, std::string::npos) << pty.output;
    ASSERT_NE(second, std::string::npos) << pty.output;
    EXPECT_LT(first, second) << pty.output;
    // Each title has to come directly before its own output: ZIP title, first text, ARJ title,
    // second text. Without a terminal there must be no escape sequence at all, even though the
    // output still goes to a pty.
    if (terminal) {
      const std::size_t zip = pty.output.find(" Executing: PKZIP -M ");
      const std::size_t arj_title = pty.output.find(" Executing: ARJ M ");
      EXPECT_LT(zip, first);
      EXPECT_LT(first, arj_title);
      EXPECT_LT(arj_title, second);
    } else {
      EXPECT_EQ(pty.output.find("\x1b["), std::string::npos) << pty.output;
    }
    EXPECT_EQ(read_bytes(r.out("01180002.flo")), "^" + r.out("0000ffff.MO0") + "\r\n");
    EXPECT_EQ(read_bytes(r.out("01180003.flo")), "^" + r.out("0000fffe.MO0") + "\r\n");
    // The log keeps node order too, with the two entries next to each other.
    EXPECT_NE(r.log().find("ZIP      : 0000ffff.MO0\r\n             ARJ      : 0000fffe.MO0"),
              std::string::npos)
        << r.log();
  }
}

// Archivers at the same time never write one bundle together, and two
// nodes of one address (one busy flag, one flow file) never hold it at once:
// each case ends as one archiver at a time would end it.
TEST(BundlePackets, ArchiversAtTheSameTimeKeepApartFromEachOthersFiles) {
  struct Case {
    const char* what;
    config::FtnAddress origin;
    std::vector<config::FtnAddress> nodes;
    std::vector<std::string> taken;  // bundles in the folder before the run
    // Each node's flow file and the bundles it lists, and each bundle's packets
    // by node.
    std::vector<std::pair<std::string, std::string>> flows;
    // The numbers are indexes into nodes, in the order in which their packets must have gone into
    // the bundle.
    std::vector<std::pair<std::string, std::vector<int>>> bundles;
  };
  // With all ten digits taken the name falls back to MO0 for both nodes, so their archivers want
  // the same file and have to run one after the other.
  std::vector<std::string> all_ten;
  for (char c = '0'; c <= '9'; ++c) all_ten.push_back(std::string("P0000003.MO") + c);
  const std::vector<Case> cases{
      {"a point's bundles, one name a day",
       {2, 280, 1, 3},
       {{2, 280, 2, 0}, {2, 280, 5, 0}, {2, 280, 9, 0}},
       {},
       {{"01180002.flo", "P0000003.MO0"},
        {"01180005.flo", "P0000003.MO1"},
        {"01180009.flo", "P0000003.MO2"}},
       {{"P0000003.MO0", {0}}, {"P0000003.MO1", {1}}, {"P0000003.MO2", {2}}}},
      {"all ten names taken: every packet goes into the first",
       {2, 280, 1, 3},
       {{2, 280, 2, 0}, {2, 280, 5, 0}},
       all_ten,
       {{"01180002.flo", "P0000003.MO0"}, {"01180005.flo", "P0000003.MO0"}},
       {{"P0000003.MO0", {0, 1}}}},
      {"one address twice",
       {2, 280, 1, 0},
       {{2, 280, 2, 0}, {2, 280, 2, 0}},
       {},
       {{"01180002.flo", "0000ffff.MO0\r\n^OUT/0000ffff.MO1"}},
       {{"0000ffff.MO0", {0}}, {"0000ffff.MO1", {1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::BundleRun r;
    // The archiver script uses mkdir as a lock, since it fails if the folder exists. The sleep
    // keeps the lock long enough for a second archiver on the same bundle to meet it, print
    // "overlap" and exit with 9. Each packet's name is appended to the bundle, so its content
    // shows who was packed and in what order.
    r.run.cfg.origin = c.origin;
    // Fails when another archiver has the bundle; else adds the packet's name.
    r.run.cfg.zip = write_script(r.dir / "archiver",
                                 "mkdir \"$2.held\" || { echo overlap; exit 9; }\n"
                                 "sleep 0.2; echo \"${3##*/}\" >> \"$2\"; rm -f \"$3\"\n"
                                 "rmdir \"$2.held\"\n");
    std::vector<int> all;
    for (const config::FtnAddress& a : c.nodes) {
      // The size before the push is the index that the new node is about to get.
      all.push_back(static_cast<int>(r.run.cfg.nodes.size()));
      r.run.cfg.nodes.push_back(node(a));
    }
    // The taken bundles are created empty, so whatever they hold at the end comes from this run.
    for (const std::string& b : c.taken) write_bytes(r.out(b), "");
    r.make_packets(all);
    std::vector<std::string> packets;
    for (int i : all) packets.push_back(r.state.slots[i].export_name);
    // Three is enough for each node of the largest case to have its archiver at the same time.
    setenv("MARLVEX_ARCHIVERS", "3", 1);
    bundle_packets(r.run, r.state, r.folder, PacketKind::kExport);
    unsetenv("MARLVEX_ARCHIVERS");
    for (const auto& [flow, listed] : c.flows) {
      // The first bundle gets its path here, and any further one is written in the table as OUT/
      // and expanded in the loop. For the address used twice this gives two lines, one for
      // 0000ffff.MO0 and one for 0000ffff.MO1.
      std::string expected = "^" + r.out(listed) + "\r\n";
      for (std::size_t at; (at = expected.find("OUT/")) != std::string::npos;)
        expected.replace(at, 4, r.out(""));
      EXPECT_EQ(read_bytes(r.out(flow)), expected) << flow;
    }
    for (const auto& [bundle, nodes] : c.bundles) {
      std::string names;
      for (int i : nodes) names += packets[i] + "\n";
      EXPECT_EQ(read_bytes(r.out(bundle)), names) << bundle;
    }
    // Two nodes with one address share a busy flag, so the second has to wait for the first
    // instead of finding the flag set and logging it.
    EXPECT_EQ(r.log().find("Busy"), std::string::npos) << r.log();
  }
}

}  // namespace
}  // namespace marlvex::outbound
