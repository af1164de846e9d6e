// What a killed TOSS leaves of its forwarding packets, handed over by the
// next run: the forwarding record (the packet's committed length and its
// node), the packet's temporary file or the ended packet, and the bundle the
// record names. Each case builds the leftovers in a small hub, 2:100/9 with
// the links 2:100/2 and 2:100/4 on ECHO1, and runs the real binary.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "crash/crash_hub.h"
#include "frame/last_read_layout.h"
#include "journal/intent.h"
#include "outbound/forward_record.h"
#include "outbound/stored_message.h"
#include "util/bytes.h"

namespace marlvex::testing::crash {
namespace {

std::string bytes_text(util::Bytes b) { return std::string(b.begin(), b.end()); }

TEST(ForwardRecord, Layout) {
  outbound::ForwardRecord r;
  r.node = {2, 100, 4, 1};
  r.length = 0x01020304;
  r.bundle = "00000005.MO1";
  auto b = outbound::encode_forward_record(r);
  EXPECT_EQ(bytes_text(b), std::string("MVFW\x02\x00\x64\x00\x04\x00\x01\x00\x04\x03\x02\x01", 16) +
                               "00000005.MO1" + std::string(4, '\0'));
  auto back = outbound::decode_forward_record(b);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->node, r.node);
  EXPECT_EQ(back->length, r.length);
  EXPECT_EQ(back->bundle, r.bundle);

  r.bundle = "A-NAME-LONGER-THAN-FIFTEEN";
  back = outbound::decode_forward_record(outbound::encode_forward_record(r));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->bundle, "A-NAME-LONGER-T") << "cut to 15, its NUL kept";
}

TEST(ForwardRecord, DamagedRecordsAreRefused) {
  outbound::ForwardRecord r;
  r.node = {2, 100, 4, 0};
  r.length = 100;
  auto good = outbound::encode_forward_record(r);
  std::vector<std::uint8_t> b(good.begin(), good.end());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases{
      {"empty", {}}, {"short", std::vector<std::uint8_t>(b.begin(), b.end() - 1)}, {"long", b}};
  cases[2].bytes.push_back(0);
  cases.push_back({"other tag", b});
  cases.back().bytes[3] = 'X';
  cases.push_back({"bundle without its NUL", b});
  for (std::size_t i = 16; i < 32; ++i) cases.back().bytes[i] = 'A';
  // A bundle that names a path would hand another file to the mailer.
  for (const char* path : {"..\\MSGS", "../x.MO0", "C:X.MO0", "a\\b", "..x.MO0"}) {
    r.bundle = path;
    const auto named = outbound::encode_forward_record(r);
    cases.push_back({path, std::vector<std::uint8_t>(named.begin(), named.end())});
  }
  for (const Case& c : cases)
    EXPECT_FALSE(outbound::decode_forward_record(c.bytes).has_value()) << c.what;
  EXPECT_TRUE(outbound::decode_forward_record(b).has_value());
}

TEST(ForwardRecord, NameOfAPacketsRecord) {
  EXPECT_EQ(outbound::forward_record_name("0721051f.PKT"), "0721051f.FWD");
  EXPECT_EQ(outbound::forward_record_name("NODOT"), "NODOT.FWD");
}

// The messages of a packet with the subjects given, from the hub to 100/4.
std::string forward_packet(const std::vector<std::string>& subjects, bool terminated = true) {
  outbound::PacketHeader h;
  h.orig_zone = 2;
  h.orig_net = 100;
  h.orig_node = 9;
  h.dest_zone = 2;
  h.dest_net = 100;
  h.dest_node = 4;
  auto head = outbound::encode_packet_header(h);
  std::string p(head.begin(), head.end());
  for (const std::string& s : subjects) {
    TestMessage m;
    m.orig_net = 100;
    m.orig_node = 9;
    m.dest_net = 100;
    m.dest_node = 4;
    m.subject = s;
    m.text = "AREA:ECHO1\r\x01MSGID: 2:100/2 " + s + "\rText of " + s +
             "\rSEEN-BY: 100/2 4 9\r\n\x01PATH: 100/2 9\r\n\r\n";
    p += packed(m);
  }
  return terminated ? p + std::string(2, '\0') : p;
}

class Resume : public ::testing::Test {
 protected:
  void SetUp() override {
    become_subreaper();
    for (const char* sub : {"in", "work", "out", "echo1", "echo2", "net", "lost", "mail"})
      fs::create_directories(d / sub);
    for (const char* base : {"echo1/MSGS", "echo2/MSGS", "net/MATRIX", "lost/LOST"})
      ASSERT_TRUE(run_ok(kPcbmsg, {"create", d / base}, d.path()));
    write_bytes(d / "MARLVEX.CFG", "ORIGIN 2:100/9\nINTERFACE BINKLEY\nFILE " + d / "in" +
                                       "\nWORK " + d / "work" + "\nPACKET " + d / "out" +
                                       "\nNET_MAIL " + d / "net" + "\nLOST_MAIL " + d / "lost" +
                                       "\nMAIL " + d / "mail" + "\nAREA 1 ECHO1 " + d / "echo1" +
                                       "\nAREA 2 ECHO2 " + d / "echo2" +
                                       " DUPE\nNODE 2:100/2 1,2\nNODE 2:100/4 1,2\n");
    write_fake_archivers(fake.path());
  }

  RunResult marlvex(const std::string& command, const std::string& plan = "") {
    for (const std::string& n : names_in(d.path()))
      if (n.rfind("calls.", 0) == 0) fs::remove(d / n);
    if (!plan.empty()) write_bytes(d / "kill.plan", plan);
    const char* path = std::getenv("PATH");
    GroupResult g = run_group(MARLVEX_BINARY, {command}, d.path(),
                              {"TZ=UTC", kNow, "MARLVEX_ADAPTERS=" + kAdapterDir,
                               "PATH=" + fake.path() + ":" + (path != nullptr ? path : "/bin")},
                              {}, nullptr);
    fs::remove(d / "kill.plan");
    return {g.exit_code, g.out, ""};
  }

  void write_record(const std::string& name, const config::FtnAddress& node, std::uint32_t length,
                    const std::string& bundle = "") {
    outbound::ForwardRecord r{node, length, bundle};
    auto b = outbound::encode_forward_record(r);
    write_bytes(d / ("out/" + name), std::string(b.begin(), b.end()));
  }

  // The subjects that 100/4 gets through the bundles its flow file lists,
  // each bundle once.
  std::vector<std::string> delivered_to_4() {
    std::vector<std::string> subjects;
    std::string flow = read_bytes(d / "out/00640004.flo");
    for (std::size_t at = 0; (at = flow.find('^', at)) != std::string::npos;) {
      std::size_t end = flow.find("\r\n", at);
      std::string path = flow.substr(at + 1, end - at - 1);
      at = end;
      for (const std::string& p : unpack_bundle(path, d / ".unpack", findings))
        for (const PacketMessage& m : packet_messages_of(p, path, findings))
          subjects.push_back(m.subject);
    }
    return subjects;
  }

  std::vector<std::string> out_files() { return names_in(d / "out"); }

  // The run killed at the first change in the folder (under the
  // installation) whose name matches the pattern and that the mask shows.
  GroupResult killed(const std::string& command, const std::string& folder,
                     const std::string& pattern, std::uint32_t mask) {
    const std::string watched = folder.empty() ? d.path() : d / folder;
    return run_group(MARLVEX_BINARY, {command}, d.path(), {"TZ=UTC", kNow}, {watched},
                     [&](const FolderEvent& e) {
                       return e.folder == watched && (e.mask & mask) != 0 &&
                              ::fnmatch(pattern.c_str(), e.name.c_str(), 0) == 0;
                     });
  }

  // The configuration with a change: the text replaced, or added at the end.
  void configure(const std::string& text, const std::string& with) {
    std::string cfg = read_bytes(d / "MARLVEX.CFG");
    const std::size_t at = text.empty() ? std::string::npos : cfg.find(text);
    if (at == std::string::npos)
      cfg += with;
    else
      cfg.replace(at, text.size(), with);
    write_bytes(d / "MARLVEX.CFG", cfg);
  }

  ScratchDir d;
  ScratchDir fake;
  Findings findings;
};

TEST_F(Resume, CopiesOfAKilledTossReachTheLinkOnce) {
  // From 100/2: two packets of three messages each, in one bundle.
  fs::create_directories(d / "pack");
  for (int p = 1; p <= 2; ++p) {
    std::vector<TestMessage> messages;
    for (int i = 1; i <= 3; ++i) {
      TestMessage m;
      m.orig_net = 100;
      m.orig_node = 2;
      m.dest_net = 100;
      m.dest_node = 9;
      m.subject = "M" + std::to_string(p) + std::to_string(i);
      m.text = "AREA:ECHO1\r\x01MSGID: 2:100/2 " + m.subject +
               "\rText\r--- x\r * Origin: x "
               "(2:100/2)\rSEEN-BY: 100/2\r\x01PATH: 100/2\r";
      messages.push_back(m);
    }
    std::string name = "P000000" + std::to_string(p) + ".PKT";
    write_bytes(d / ("pack/" + name), packet_of(messages, header_from(2)));
    ASSERT_TRUE(run_ok(kAdapterDir + "/PKZIP",
                       {"-M", d / "pack/0000FFF9.MO0", d / ("pack/" + name)}, d.path()));
  }
  fs::rename(d / "pack/0000FFF9.MO0", d / "in/0000FFF9.MO0");

  // Killed before the archiver packs the forwarding packet for 100/4: both
  // inbound packets are gone, their copies wait in the ended packet. The
  // busy flag that the killed run held for 100/4 stays behind; the next run
  // clears it, its process being gone.
  RunResult killed = marlvex("TOSS", "PKZIP -M 1 before");
  ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out;
  EXPECT_EQ(names_in(d / "work"), std::vector<std::string>{});
  EXPECT_EQ(out_files(),
            (std::vector<std::string>{"00640004.bsy", "07210521.FWD", "07210521.PKT"}));

  RunResult r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(delivered_to_4(), (std::vector<std::string>{"M11", "M12", "M13", "M21", "M22", "M23"}));
  EXPECT_EQ(out_files(), (std::vector<std::string>{"00000005.MO0", "00640004.flo"}));

  r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(delivered_to_4().size(), 6u) << "nothing is sent twice";
  EXPECT_TRUE(findings.faults.empty()) << findings.faults.front();
}

TestMessage link_message(const std::string& area, const std::string& subject) {
  TestMessage m;
  m.orig_net = 100;
  m.orig_node = 2;
  m.dest_net = 100;
  m.dest_node = 9;
  m.subject = subject;
  if (area.empty()) {
    m.to = "Sysop";
    m.text = "\x01INTL 2:100/9 2:100/2\rNetmail " + subject + "\r";
  } else {
    m.text = "AREA:" + area + "\r\x01MSGID: 2:100/2 " + subject +
             "\rText\r--- x\r * Origin: x (2:100/2)\rSEEN-BY: 100/2\r\x01PATH: 100/2\r";
  }
  return m;
}

TEST_F(Resume, RunEndedByAnErrorMidTossLosesNoCopyAndSendsNothingBack) {
  // The first packet goes through; the second ends the run ("Cannot open"),
  // for ECHO2's duplicate file cannot be opened, after one more copy was
  // written.
  fs::create_directories(d / "echo2/MSGS.DUP");
  write_bytes(
      d / "work/P0000001.PKT",
      packet_of({link_message("ECHO1", "E1"), link_message("", "N1"), link_message("ECHO1", "E2")},
                header_from(2)));
  write_bytes(
      d / "work/P0000002.PKT",
      packet_of({link_message("ECHO1", "E3"), link_message("ECHO2", "F1")}, header_from(2)));
  RunResult failed = marlvex("TOSS");
  ASSERT_EQ(failed.exit_code, 1) << failed.out;
  ASSERT_NE(failed.out.find("Cannot open " + d / "echo2"), std::string::npos) << failed.out;
  ASSERT_NE(failed.out.find("MSGS.DUP"), std::string::npos) << failed.out;
  EXPECT_EQ(names_in(d / "work"), std::vector<std::string>{"P0000002.PKT"});
  EXPECT_TRUE(fs::exists(d / "out/07210521.FWD"));

  fs::remove(d / "echo2/MSGS.DUP");
  RunResult r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> got = delivered_to_4();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"E1", "E2", "E3", "F1"}));
  // The netmail stored by the first run is not exported back to its sender.
  EXPECT_EQ(names_in(d / "mail"), std::vector<std::string>{});
  EXPECT_TRUE(findings.faults.empty()) << findings.faults.front();
}

TEST_F(Resume, OnlyTheCommittedPartOfAPacketBeingWrittenIsSent) {
  std::string committed = forward_packet({"ONE", "TWO"}, false);
  std::string later = forward_packet({"ONE", "TWO", "THREE"}, false);
  // A third copy written after the commit, cut off by the kill.
  write_bytes(d / "out/07001234.PKT.tmp", later.substr(0, later.size() - 20));
  write_record("07001234.FWD", {2, 100, 4, 0}, static_cast<std::uint32_t>(committed.size()));

  RunResult r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(delivered_to_4(), (std::vector<std::string>{"ONE", "TWO"}));
  EXPECT_EQ(out_files(), (std::vector<std::string>{"00000005.MO0", "00640004.flo"}));
  EXPECT_TRUE(findings.faults.empty()) << findings.faults.front();
}

TEST_F(Resume, EndedPacketIsBundledByExportToo) {
  write_bytes(d / "out/07001234.PKT", forward_packet({"ENDED"}));
  write_record("07001234.FWD", {2, 100, 4, 0}, 10);
  RunResult r = marlvex("EXPORT");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(delivered_to_4(), std::vector<std::string>{"ENDED"});
  EXPECT_EQ(out_files(), (std::vector<std::string>{"00000005.MO0", "00640004.flo"}));
}

TEST_F(Resume, BundleMadeButNotHandedOverIsHandedOver) {
  write_bytes(d / "pack.PKT", forward_packet({"PACKED"}));
  ASSERT_TRUE(
      run_ok(kAdapterDir + "/PKZIP", {"-M", d / "out/00000005.MO3", d / "pack.PKT"}, d.path()));
  write_record("07001234.FWD", {2, 100, 4, 0}, 10, "00000005.MO3");
  // While binkd holds 100/4's flag, its flow file is not touched and the
  // record stays for a later run.
  write_bytes(d / "out/00640004.bsy", "31337\n");
  RunResult r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(out_files(),
            (std::vector<std::string>{"00000005.MO3", "00640004.bsy", "07001234.FWD"}));
  EXPECT_EQ(read_bytes(d / "out/00640004.bsy"), "31337\n");

  fs::remove(d / "out/00640004.bsy");
  r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_bytes(d / "out/00640004.flo"), "^" + d / "out/00000005.MO3\r\n");
  EXPECT_EQ(out_files(), (std::vector<std::string>{"00000005.MO3", "00640004.flo"}));

  // Already in the flow file: not listed twice.
  write_record("07001234.FWD", {2, 100, 4, 0}, 10, "00000005.MO3");
  r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_bytes(d / "out/00640004.flo"), "^" + d / "out/00000005.MO3\r\n");
  EXPECT_EQ(out_files(), (std::vector<std::string>{"00000005.MO3", "00640004.flo"}));
}

TEST_F(Resume, RecordsThatCannotBeFollowedStay) {
  write_bytes(d / "out/07000001.PKT", forward_packet({"X"}));
  write_record("07000001.FWD", {2, 100, 7, 0}, 10);  // no such link
  std::string shorter = forward_packet({"Y"}, false);
  write_bytes(d / "out/07000002.PKT.tmp", shorter);
  write_record("07000002.FWD", {2, 100, 4, 0}, static_cast<std::uint32_t>(shorter.size() + 1));
  write_bytes(d / "out/07000003.FWD", "MVFW");  // not a whole record

  RunResult r = marlvex("TOSS");
  ASSERT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("ERROR: 07000001.FWD names no link node, left in place"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ERROR: 07000002.PKT.tmp is shorter than its record 07000002.FWD, left in "
                       "place"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ERROR: 07000003.FWD is no forwarding record, left in place"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(out_files(), (std::vector<std::string>{"07000001.FWD", "07000001.PKT", "07000002.FWD",
                                                   "07000002.PKT.tmp", "07000003.FWD"}));
}

// An archiver killed after it made the bundle and before it deleted the
// packet leaves both, and the record naming the bundle: the packet goes into
// that bundle again, which each archiver takes as the same member, and the
// bundle is listed once.
TEST_F(Resume, PacketStillThereBesideItsBundleGoesIntoItAgain) {
  struct Case {
    const char* compress;
    const char* adapter;
    const char* option;
  };
  for (const Case& c : {Case{"ZIP", "PKZIP", "-M"}, Case{"ARJ", "ARJ", "M"}}) {
    SCOPED_TRACE(c.compress);
    for (const std::string& n : out_files()) fs::remove(d / ("out/" + n));
    configure("COMPRESS ARJ\n", "");
    if (std::string(c.compress) == "ARJ") configure("", "COMPRESS ARJ\n");
    const std::string packet = forward_packet({"AGAIN"});
    write_bytes(d / "pack.PKT", packet);
    fs::create_directories(d / "pack");
    write_bytes(d / "pack/07001234.PKT", packet);
    ASSERT_TRUE(run_ok(kAdapterDir + "/" + c.adapter,
                       {c.option, d / "out/00000005.MO3", d / "pack/07001234.PKT"}, d.path()));
    write_bytes(d / "out/07001234.PKT", packet);
    write_record("07001234.FWD", {2, 100, 4, 0}, static_cast<std::uint32_t>(packet.size() - 2),
                 "00000005.MO3");

    RunResult r = marlvex("EXPORT");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(delivered_to_4(), std::vector<std::string>{"AGAIN"});
    EXPECT_EQ(read_bytes(d / "out/00640004.flo"), "^" + d / "out/00000005.MO3\r\n");
    EXPECT_EQ(out_files(), (std::vector<std::string>{"00000005.MO3", "00640004.flo"}));
  }
  EXPECT_TRUE(findings.faults.empty()) << findings.faults.front();
}

// What killed runs of ours left and nothing will use goes at the next
// EXPORT; files of the same kind that another program made stay.
TEST_F(Resume, LeftoversOfKilledRunsGoWhatOthersMadeStays) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  fs::create_directories(d / "out/.marlvex.Ab12Cd/in");
  write_bytes(d / "out/.marlvex.Ab12Cd/bundle.zip", "half an archive");
  write_bytes(d / "out/0700abcd.PKT.tmp", forward_packet({"NEVER"}, false));
  write_bytes(d / "out/0700abcf.FWD.4242.tmp", "MVFW");
  write_bytes(d / "out/00640002.bsy", std::to_string(dead) + " marlvex\n");
  write_bytes(d / "mail/5.msg.4242.tmp", std::string(200, 'x'));
  // Not ours: binkd's flag, a sysop's files, names we never make.
  write_bytes(d / "out/00640004.bsy", "31337\n");
  fs::create_directories(d / "out/.marlvex.keep");
  write_bytes(d / "out/notes.tmp", "the sysop's");
  write_bytes(d / "out/README.PKT.tmp", "the sysop's");
  write_bytes(d / "out/0700abce.PKT", forward_packet({"LOOSE"}));
  write_bytes(d / "mail/5.msg", std::string(200, 'y'));
  write_bytes(d / "mail/notes.msg.tmp", "the sysop's");

  RunResult r = marlvex("EXPORT");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(out_files(), (std::vector<std::string>{".marlvex.keep", "00640004.bsy", "0700abce.PKT",
                                                   "README.PKT.tmp", "notes.tmp"}));
  EXPECT_EQ(names_in(d / "mail"), (std::vector<std::string>{"5.msg", "notes.msg.tmp"}));
  EXPECT_EQ(read_bytes(d / "out/00640004.bsy"), "31337\n");
}

// A bundle whose file attach a killed FrontDoor run wrote is not attached
// again; one without is attached once.
TEST_F(Resume, FrontDoorAttachOfABundleIsWrittenOnce) {
  configure("INTERFACE BINKLEY", "INTERFACE FRONTDOOR\nFRONTDOOR " + d / "fd");
  fs::create_directories(d / "fd");
  for (bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "attached" : "not attached");
    for (const std::string& n : names_in(d / "mail")) fs::remove(d / ("mail/" + n));
    write_bytes(d / "pack.PKT", forward_packet({"ATTACHED"}));
    ASSERT_TRUE(
        run_ok(kAdapterDir + "/PKZIP", {"-M", d / "out/00000005.MO3", d / "pack.PKT"}, d.path()));
    write_record("07001234.FWD", {2, 100, 4, 0}, 10, "00000005.MO3");
    if (attached) {
      outbound::StoredMessage m;
      m.subject = d / "out/00000005.MO3";
      m.attribute = outbound::kAttrFileAttached | outbound::kAttrKillSent;
      auto head = outbound::encode_stored_header(m);
      write_bytes(d / "mail/2.msg", std::string(head.begin(), head.end()));
    }
    RunResult r = marlvex("EXPORT");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> msgs = names_in(d / "mail");
    ASSERT_EQ(msgs.size(), 1u);
    std::string msg = read_bytes(d / ("mail/" + msgs[0]));
    auto h = outbound::decode_stored_header(std::vector<std::uint8_t>(msg.begin(), msg.end()));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->subject, d / "out/00000005.MO3");
    EXPECT_EQ(out_files(), std::vector<std::string>{"00000005.MO3"});
    fs::remove(d / "out/00000005.MO3");
  }
}

// A BBS netmail for the netmail folder goes into place with the export's
// commit: killed before it, the next run writes it once; killed after it,
// the next run finds it in place and writes it no more.
TEST_F(Resume, ExportedNetmailReachesTheFolderOnce) {
  struct Point {
    const char* what;
    const char* folder;
    const char* pattern;
    std::uint32_t mask;
  };
  // clang-format off
  for (const Point& p : {Point{"the message staged",        "mail", "*.tmp",       IN_CREATE},
                         Point{"the state file staged",     "",     "MARLVEX.CNF.*", IN_CREATE},
                         Point{"right after the commit",    "",     "MARLVEX.JNL", IN_CLOSE_WRITE},
                         Point{"the message put in place",  "mail", "*.msg",       IN_MOVED_TO}}) {
    // clang-format on
    SCOPED_TRACE(p.what);
    // A kill near the run's end may come after the run has ended: that try
    // is made again from the start.
    GroupResult k;
    for (int attempt = 0; attempt < 5 && !k.killed; ++attempt) {
      for (const std::string& n : names_in(d / "mail")) fs::remove(d / ("mail/" + n));
      fs::remove(d / "MARLVEX.CNF");
      for (const char* f : {"net/MATRIX", "net/MATRIX.NDX", "net/MATRIX.IDX"}) fs::remove(d / f);
      ASSERT_TRUE(run_ok(kPcbmsg, {"create", d / "net/MATRIX"}, d.path()));
      ASSERT_TRUE(run_ok(kPcbmsg,
                         {"post", d / "net/MATRIX", "--from", "John Doe", "--to", "Jane Roe",
                          "--subject", "Hello", "--private"},
                         d.path(), "(2:100/4)\nOnly once\n"));
      k = killed("EXPORT", p.folder, p.pattern, p.mask);
    }
    ASSERT_TRUE(k.killed) << k.out;
    RunResult r = marlvex("EXPORT");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = marlvex("EXPORT");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> msgs = names_in(d / "mail");
    ASSERT_EQ(msgs.size(), 1u) << ::testing::PrintToString(msgs);
    EXPECT_NE(read_bytes(d / ("mail/" + msgs[0])).find("Only once"), std::string::npos);
    EXPECT_FALSE(fs::exists(d / "MARLVEX.JNL"));
  }
}

}  // namespace
}  // namespace marlvex::testing::crash

namespace marlvex::testing::crash {
namespace {

// The imported total of the area in the bytes of a state file (-1: none).
std::int64_t imported_total(const std::string& state, const std::string& area) {
  namespace lr = frame::last_read;
  for (std::size_t off = 0; off + lr::kRecordSize <= state.size(); off += lr::kRecordSize) {
    const std::string name = state.substr(off + lr::kNameOffset, area.size() + 1);
    if (name != area + std::string(1, '\0')) continue;
    const auto* b = reinterpret_cast<const std::uint8_t*>(state.data()) + off;
    return util::get_le32(std::span<const std::uint8_t>(b, lr::kRecordSize),
                          lr::kImportedTotalOffset);
  }
  return -1;
}

// An IMPORT killed after its packet's commit, before the base's numbers
// were written, and the BBS then writing into that base (its posts take the
// numbers the import's messages would have had): the next run stores the
// import's messages again after the BBS's, exports the BBS's posts once and
// never the import's.
TEST_F(Resume, BaseTheBbsWroteIntoAfterTheCommitKeepsEveryMessageOnce) {
  auto post = [&](const std::string& subject) {
    ASSERT_TRUE(run_ok(kPcbmsg, {"post", d / "echo1/MSGS", "--subject", subject}, d.path(),
                       "Written on the BBS: " + subject + "\n"));
  };
  post("OLD1");
  ASSERT_EQ(marlvex("EXPORT").exit_code, 0);
  const std::string msgs_before = read_bytes(d / "echo1/MSGS");
  const std::string state_before = read_bytes(d / "MARLVEX.CNF");

  const std::vector<TestMessage> incoming{from_link("ECHO1", "NEW1"), from_link("ECHO1", "NEW2")};
  write_bytes(d / "work/P0000001.PKT", packet_of(incoming, header_from(2)));
  ASSERT_EQ(marlvex("IMPORT").exit_code, 0);
  const std::string msgs_after = read_bytes(d / "echo1/MSGS");

  // What the kill left: the messages in the file, the numbers as before,
  // the state file staged, and the committed record.
  std::string msgs = msgs_after;
  msgs.replace(0, journal::kBaseNumbersBytes, msgs_before.substr(0, journal::kBaseNumbersBytes));
  write_bytes(d / "echo1/MSGS", msgs);
  fs::rename(d / "MARLVEX.CNF", d / "MARLVEX.CNF.4242.tmp");
  write_bytes(d / "MARLVEX.CNF", state_before);
  std::array<std::uint8_t, journal::kBaseNumbersBytes> before{}, after{};
  std::copy_n(msgs_before.begin(), before.size(), before.begin());
  std::copy_n(msgs_after.begin(), after.size(), after.begin());
  journal::Intent intent;
  intent.committed = true;
  journal::Step numbers = journal::base_numbers_step(d / "echo1/MSGS", before, after, false);
  numbers.length = static_cast<std::int64_t>(msgs_before.size());
  numbers.size = static_cast<std::int64_t>(msgs_after.size());
  numbers.data = {'E', 'C', 'H', 'O', '1', '\n'};
  intent.redo.push_back(numbers);
  intent.redo.push_back(journal::rename_step(d / "MARLVEX.CNF.4242.tmp", d / "MARLVEX.CNF"));
  const auto record = journal::encode_intent(intent);
  write_bytes(d / "MARLVEX.JNL", std::string(record.begin(), record.end()));

  for (const char* s : {"BBS1", "BBS2", "BBS3"}) post(s);
  // The recovery, by a run that writes no state file of its own.
  RunResult r = marlvex("STAT");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("changed since the killed run: its 2 messages renumbered from 5"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  // The staged state file is in place, rewritten with the pointer lowered:
  // it counts the import's two messages.
  EXPECT_FALSE(fs::exists(d / "MARLVEX.CNF.4242.tmp"));
  EXPECT_EQ(imported_total(read_bytes(d / "MARLVEX.CNF"), "ECHO1"),
            imported_total(state_before, "ECHO1") + 2);
  r = marlvex("EXPORT");
  ASSERT_EQ(r.exit_code, 0) << r.out;

  RunResult check = run_program(kPcbmsg, {"check", d / "echo1/MSGS"}, d.path());
  EXPECT_EQ(check.out, "OK\n") << check.err;
  std::vector<std::string> stored;
  for (const StoredMessage& m : read_base(d / "echo1/MSGS")) {
    stored.push_back(trimmed(m.header.subject));
    EXPECT_EQ(m.header.number, static_cast<std::int32_t>(stored.size()));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"OLD1", "BBS1", "BBS2", "BBS3", "NEW1", "NEW2"}));

  // The links get the BBS's posts, a later one too, and none of the copies
  // of what came in from 100/2 (an IMPORT forwards nothing).
  post("BBS4");
  ASSERT_EQ(marlvex("EXPORT").exit_code, 0);
  EXPECT_FALSE(fs::exists(d / journal::kPassedOverFile)) << "the export went past the copies";
  std::vector<std::string> to_4 = delivered_to_4();
  std::sort(to_4.begin(), to_4.end());
  EXPECT_EQ(to_4, (std::vector<std::string>{"BBS1", "BBS2", "BBS3", "BBS4", "OLD1"}));
  EXPECT_TRUE(findings.faults.empty()) << findings.faults.front();
}

// The traffic totals go into place with each commit's state file: a run
// killed after its packet counted, while it writes its report, leaves the
// totals with the packet's messages, and the next run adds nothing twice.
TEST_F(Resume, TotalsOfACommittedPacketOutliveAKillAtTheReport) {
  const std::string state_before = read_bytes(d / "MARLVEX.CNF");
  const std::vector<TestMessage> incoming{from_link("ECHO1", "NEW1"), from_link("ECHO1", "NEW2")};
  // A kill near the run's end may come after the run has ended: that try is
  // made again with the packet back in place.
  GroupResult k;
  for (int attempt = 0; attempt < 5 && !k.killed; ++attempt) {
    write_bytes(d / "MARLVEX.CNF", state_before);
    for (const char* f : {"echo1/MSGS", "echo1/MSGS.NDX", "echo1/MSGS.IDX"}) fs::remove(d / f);
    ASSERT_TRUE(run_ok(kPcbmsg, {"create", d / "echo1/MSGS"}, d.path()));
    write_bytes(d / "work/P0000001.PKT", packet_of(incoming, header_from(2)));
    k = killed("IMPORT", "", "MARLVEX.STA.*", IN_CREATE);
  }
  ASSERT_TRUE(k.killed) << k.out;
  RunResult r = marlvex("IMPORT");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_base(d / "echo1/MSGS").size(), 2u);
  EXPECT_EQ(imported_total(read_bytes(d / "MARLVEX.CNF"), "ECHO1"),
            std::max<std::int64_t>(imported_total(state_before, "ECHO1"), 0) + 2);
  EXPECT_TRUE(findings.faults.empty()) << findings.faults.front();
}

}  // namespace
}  // namespace marlvex::testing::crash
