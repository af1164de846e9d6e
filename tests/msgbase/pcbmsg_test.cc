// The pcbmsg tool, run as a program on bases in a scratch folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base_fixture.h"
#include "host/clock.h"
#include "host/file.h"
#include "msgbase/append.h"
#include "msgbase/idx_format.h"
#include "msgbase/mbf.h"
#include "support/limited_run.h"

namespace marlvex::msgbase {
namespace {

using testing::read_bytes;
using testing::RunResult;
using testing::ScratchDir;

// Runs the tool with TZ=UTC, so what it takes from the clock does not depend on the time zone of
// the machine running the tests. The input argument is the text that post stores; commands that
// need none leave it empty.
RunResult pcbmsg(const ScratchDir& d, const std::vector<std::string>& args,
                 const std::string& input = "") {
  return testing::run_program(PCBMSG_BINARY, args, d.path(), {"TZ=UTC"}, input);
}

TEST(Pcbmsg, CreateMakesAnEmptyBase) {
  ScratchDir d;
  const RunResult r = pcbmsg(d, {"create", d / "MSGS"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The numbers are high, low and active. High 0 with low 1 is how an empty base is told: high -
  // low + 1 gives 0 messages, which agrees with an index of no entries.
  EXPECT_EQ(read_bytes(d / "MSGS"), fixture::bytes_text(encode_msg_base_header({0, 1, 0})));
  EXPECT_EQ(read_bytes(d / "MSGS.NDX"), "");
  EXPECT_EQ(pcbmsg(d, {"check", d / "MSGS"}).out, "OK\n");

  // A second create on the same path has to fail with exit code 1, since starting afresh there
  // would throw away the messages of an existing base.
  const RunResult again = pcbmsg(d, {"create", d / "MSGS"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "pcbmsg: " + (d / "MSGS") + " already exists; nothing created\n");
}

// The import appends to a base that pcbmsg made: message 1 at index entry 0.
TEST(Pcbmsg, CreatedBaseTakesImportedMessages) {
  ScratchDir d;
  ASSERT_EQ(pcbmsg(d, {"create", d / "MSGS"}).exit_code, 0);
  frame::Run run = fixture::make_run(d.path());
  MsgBase base;
  InboundMessage msg;
  msg.date = "07 Mar 94  09:05:11";
  msg.from = "Far Away";
  msg.to = "All";
  msg.subject = "Imported";
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(select_area_base(run, base, "ECHO1"), kAreaBaseOpen);
  // 0xE3 is the line end as the base stores it, so the one line of text comes back from show as
  // "Hi" and a newline.
  append_message(run, base, msg, fixture::text_bytes("Hi\xE3"));
  close_area_base(run, base);
  ::testing::internal::GetCapturedStdout();

  // Index entries are block numbers counted from 1. Block 1 is the base header, so the first
  // message has its header at block 2, and that 4-byte number is the whole index.
  EXPECT_EQ(read_bytes(d / "MSGS.NDX"), fixture::mbf(2));
  EXPECT_EQ(run.cfg.areas[0].export_pointer, 2);
  const RunResult check = pcbmsg(d, {"check", d / "MSGS"});
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.out, "OK\n");
  const RunResult show = pcbmsg(d, {"show", d / "MSGS", "1"});
  // The names went in as "Far Away" and "All" and come back in capitals, while the subject keeps
  // its case. The date is turned into MM-DD-YY and the seconds are dropped. The 2 blocks are the
  // message header and one block of text.
  EXPECT_EQ(show.out,
            "Message:  1\nStatus:   ' ' public, unread\nActive:   yes\nEcho:     yes\n"
            "Refers:   0\nDate:     03-07-94 09:05\nFrom:     FAR AWAY\nTo:       ALL\n"
            "Subject:  Imported\nReply:    none\nPassword: none\nBlocks:   2\n\nHi\n");
}

// A base with no room for the message: post says so, and the base stays as it was.
TEST(Pcbmsg, PostThatCannotBeWrittenLeavesTheBaseAsItWas) {
  ScratchDir d;
  ASSERT_EQ(pcbmsg(d, {"create", d / "MSGS"}).exit_code, 0);
  ASSERT_EQ(pcbmsg(d, {"post", d / "MSGS"}, "first\n").exit_code, 0);
  const std::string msgs = read_bytes(d / "MSGS");
  const std::string ndx = read_bytes(d / "MSGS.NDX");
  // The base is 384 bytes long here: its header, one message header and one text block. The limit
  // of 448 bytes falls in the middle of the next message's header, so a write can get part of the
  // way before it fails with EFBIG. Post then has to bring the file back to its old length, which
  // a limit of exactly 384 bytes would not put to the test.
  const RunResult r = testing::run_limited(PCBMSG_BINARY, {"post", d / "MSGS"}, d.path(),
                                           testing::ChildLimits{msgs.size() + 64, {}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pcbmsg: cannot write to " + (d / "MSGS") + ": " + std::strerror(EFBIG) +
                       "; nothing posted\n");
  EXPECT_EQ(read_bytes(d / "MSGS"), msgs);
  // The index must not gain an entry either, or it would point at a message that the base does not
  // hold.
  EXPECT_EQ(read_bytes(d / "MSGS.NDX"), ndx);
}

TEST(Pcbmsg, PostListShowAndCheck) {
  ScratchDir d;
  const std::string base = d / "MSGS";
  ASSERT_EQ(pcbmsg(d, {"create", base}).exit_code, 0);
  // The text mixes CR LF, a bare LF, an empty line and a last line without an end, so that one
  // post covers each form of line end. Date and time are given so that the output can be compared
  // exactly.
  RunResult r = pcbmsg(d,
                       {"post", base, "--from", "Jane Sysop", "--to", "all", "--subject",
                        "First post", "--date", "03-07-94", "--time", "09:05"},
                       "Line one\r\nLine two\n\nLast");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Posted message 1 to " + base + "\n");
  // Date and time from the clock; a private message, not echomail.
  r = pcbmsg(d, {"post", base, "--private", "--no-echo", "--subject=Second"}, "x\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // The text is stored with 0xE3 line ends and space padding.
  const std::string m = read_bytes(base);
  // One block for the base header and two for each of the two messages: 5 blocks, 640 bytes.
  ASSERT_EQ(m.size(), 5 * 128u);
  // Byte 256 starts block 3, the text of message 1. CR LF and LF each become a single 0xE3, the
  // empty line shows as two in a row, and "Last" gets no line end, only padding.
  EXPECT_EQ(m.substr(256, 26), "Line one\xE3Line two\xE3\xE3Last   ");
  // Message 1 has its header at byte 128 and message 2 at byte 384, two blocks further on. A
  // message posted with --no-echo holds a space in place of the 'E'.
  EXPECT_EQ(m[128 + kMsgEchoFlag.offset], 'E');
  EXPECT_EQ(m[384 + kMsgEchoFlag.offset], ' ');
  EXPECT_EQ(fixture::numbers_on_disk(d.path()).high, 2);
  EXPECT_EQ(fixture::numbers_on_disk(d.path()).active, 2);

  r = pcbmsg(d, {"list", base});
  ASSERT_EQ(r.exit_code, 0);
  const std::string list_heading =
      " Number  Date      Time   From                       To                         Subject   "
      "                 Status\n";
  EXPECT_EQ(r.out.substr(0, list_heading.size()), list_heading);
  EXPECT_NE(r.out.find("      1  03-07-94  09:05  JANE SYSOP                 ALL                 "
                       "       First post                 public\n"),
            std::string::npos)
      << r.out;
  // The date and time of message 2 come from the clock, so only the end of its row can be looked
  // for.
  EXPECT_NE(r.out.find("private, no echo\n"), std::string::npos) << r.out;

  r = pcbmsg(d, {"show", base, "1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Message:  1\nStatus:   ' ' public, unread\nActive:   yes\nEcho:     yes\n"
            "Refers:   0\nDate:     03-07-94 09:05\nFrom:     JANE SYSOP\nTo:       ALL\n"
            "Subject:  First post\nReply:    none\nPassword: none\nBlocks:   2\n\n"
            "Line one\nLine two\n\nLast\n");
  // Number 3 is one past the highest. The command line itself is well formed, so this is exit code
  // 1 and not the 2 of a usage error.
  r = pcbmsg(d, {"show", base, "3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pcbmsg: " + base + " has no message 3\n");

  EXPECT_EQ(pcbmsg(d, {"check", base}).out, "OK\n");
}

TEST(Pcbmsg, CheckReportsDamage) {
  ScratchDir d;
  const std::string base = d / "MSGS";
  ASSERT_EQ(pcbmsg(d, {"create", base}).exit_code, 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(pcbmsg(d, {"post", base}, "text").exit_code, 0);
  std::string m = read_bytes(base);
  // 640 bytes become 576, or four and a half blocks. The header of message 2 at block 4 is still
  // whole and only its text block is cut, so this one cut yields two faults: the odd file length
  // and the message that runs past the end.
  m.resize(m.size() - 64);
  testing::write_bytes(base, m);

  const RunResult r = pcbmsg(d, {"check", base});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, base + ": the MSGS file length 576 is not a multiple of 128\n" + base +
                       ": message 2 at block 4 runs past the end of the MSGS file (2 blocks)\n" +
                       base + ": 2 faults found\n");
  // list and show still work on what is there.
  EXPECT_EQ(pcbmsg(d, {"list", base}).exit_code, 0);
  // A message cut short is still shown with exit code 0; the warning goes to standard error, apart
  // from the message text.
  const RunResult show = pcbmsg(d, {"show", base, "2"});
  EXPECT_EQ(show.exit_code, 0);
  EXPECT_NE(show.err.find("runs past the end"), std::string::npos);
}

TEST(Pcbmsg, UsageAndErrors) {
  ScratchDir d;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err_start;
  };
  // Exit code 2 stands for a wrong command line, 1 for a command that could not be carried out. No
  // file X exists in the folder, so the cases that name it and expect 2 also show that the
  // arguments are checked before the base is opened.
  const Case cases[] = {
      {{}, 2, "Usage: pcbmsg"},
      {{"frobnicate"}, 2, "pcbmsg: unknown command \"frobnicate\""},
      {{"list"}, 2, "pcbmsg list: wants one PATH"},
      {{"show", "X"}, 2, "pcbmsg show: wants PATH and a message number N"},
      {{"show", "X", "abc"}, 2, "pcbmsg show: N must be a message number"},
      {{"post", "X", "--date", "3-7-94"}, 2, "pcbmsg post: --date wants MM-DD-YY"},
      {{"post", "X", "--time", "25:00"}, 2, "pcbmsg post: --time wants HH:MM"},
      {{"post", "X", "--from"}, 2, "pcbmsg post: option --from needs a value"},
      {{"post", "X", "--colour", "red"}, 2, "pcbmsg post: unknown option --colour"},
      {{"check", "missing"}, 1, "pcbmsg: cannot read missing: No such file or directory"},
      {{"post", "missing"}, 1, "pcbmsg: cannot open missing: No such file or directory"},
      {{"kill", "X"}, 2, "pcbmsg kill: wants PATH and a message number N"},
      {{"kill", "X", "0"}, 2, "pcbmsg kill: N must be a message number"},
      {{"kill", "missing", "1"}, 1, "pcbmsg: cannot open missing: No such file or directory"},
  };
  for (const Case& c : cases) {
    const RunResult r = pcbmsg(d, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // With a start position of 0, rfind can match only at the very beginning, so this tests that
    // the error starts with the text; what follows it, such as usage lines, is left open.
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  for (const char* command : {"create", "post", "list", "show", "kill", "check"}) {
    const RunResult r = pcbmsg(d, {command, "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: pcbmsg ") + command, 0), 0u) << r.out;
  }
  EXPECT_EQ(pcbmsg(d, {"--help"}).exit_code, 0);
}

// show names each status character as the BBS documents it and prints every
// header field; a password only as set, never itself.
TEST(Pcbmsg, ShowPrintsEveryHeaderField) {
  ScratchDir d;
  const std::string base = d / "MSGS";
  ASSERT_EQ(pcbmsg(d, {"create", base}).exit_code, 0);
  ASSERT_EQ(pcbmsg(d, {"post", base, "--date", "03-07-94", "--time", "09:05"}, "x").exit_code, 0);
  const std::string plain = read_bytes(base);
  // Replaces the MSGS file with the given bytes and returns the line of show that starts at the
  // label, without its newline. If the label is missing it returns the whole output, so that the
  // failed comparison prints it. The file stays changed, which is why each caller builds its bytes
  // from the untouched copy in plain.
  const auto show_line = [&](const std::string& msgs, const std::string& label) {
    testing::write_bytes(base, msgs);
    const RunResult r = pcbmsg(d, {"show", base, "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::size_t at = r.out.find(label);
    return at == std::string::npos ? r.out : r.out.substr(at, r.out.find('\n', at) - at);
  };

  const struct {
    char status;
    const char* line;
  } statuses[] = {
      {' ', "Status:   ' ' public, unread"},
      {'-', "Status:   '-' public, read"},
      {'*', "Status:   '*' private, unread"},
      {'+', "Status:   '+' private, read"},
      {'~', "Status:   '~' comment to sysop, unread"},
      {'`', "Status:   '`' comment to sysop, read"},
      {'%', "Status:   '%' sender password, unread"},
      {'^', "Status:   '^' sender password, read"},
      {'!', "Status:   '!' group password, unread"},
      {'#', "Status:   '#' group password, read"},
      {'$', "Status:   '$' group password to ALL"},
      {'Z', "Status:   'Z' unknown, read as private"},
      {'\x01', "Status:   0x01 unknown, read as private"},
  };
  for (const auto& c : statuses) {
    std::string m = plain;
    m[128 + kMsgStatus.offset] = c.status;
    EXPECT_EQ(show_line(m, "Status:"), c.line);
  }

  // A replied, password-protected message that refers to message 7, killed,
  // without the echo flag.
  std::string m = plain;
  m.replace(128 + kMsgReference.offset, 4, fixture::mbf(7));
  // The reply date is a number in the form YYMMDD, stored as MBF, and show prints it as that
  // number, unlike the message's own date.
  m.replace(128 + kMsgReplyDate.offset, 4, fixture::mbf(940308));
  m.replace(128 + kMsgReplyTime.offset, 5, "10:15");
  m[128 + kMsgReplyStatus.offset] = 'R';
  m.replace(128 + kMsgPassword.offset, 12, "SECRETWORD  ");
  m[128 + kMsgActiveFlag.offset] = '\xE2';
  m[128 + kMsgEchoFlag.offset] = ' ';
  testing::write_bytes(base, m);
  const RunResult r = pcbmsg(d, {"show", base, "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Message:  1\nStatus:   ' ' public, unread\nActive:   no, killed\nEcho:     no\n"
            "Refers:   7\nDate:     03-07-94 09:05\nFrom:     SYSOP\nTo:       ALL\n"
            "Subject:  \nReply:    940308 10:15, status 'R'\nPassword: set\nBlocks:   2\n\nx\n");
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
}

// kill marks the header, the .NDX entry and the .IDX record and counts one
// active message fewer, and nothing else changes; the base stays sound.
TEST(Pcbmsg, KillMarksTheMessageInEveryFile) {
  const struct {
    const char* name;
    std::vector<std::string> create;
    bool ndx;
    bool idx;
  } layouts[] = {
      {"ndx", {}, true, false},
      {"ndx and idx", {"--idx"}, true, true},
      {"idx alone", {"--no-ndx"}, false, true},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    ScratchDir d;
    const std::string base = d / "MSGS";
    std::vector<std::string> create = {"create", base};
    create.insert(create.end(), layout.create.begin(), layout.create.end());
    ASSERT_EQ(pcbmsg(d, create).exit_code, 0);
    for (const char* text : {"one", "two", "three"})
      ASSERT_EQ(pcbmsg(d, {"post", base}, text).exit_code, 0);
    const std::string msgs = read_bytes(base);
    // A file that the layout does not have is never read; its empty string is not compared either.
    const std::string ndx = layout.ndx ? read_bytes(base + ".NDX") : "";
    const std::string idx = layout.idx ? read_bytes(base + ".IDX") : "";

    RunResult r = pcbmsg(d, {"kill", base, "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Killed message 2 of " + base + "\n");

    // Message 2's header is block 4: messages of 2 blocks after the base header.
    std::string want = msgs;
    // The expected file is the old one with just two places changed, and it is compared whole. Any
    // other byte that kill touched, the high number among them, would fail the test.
    want[3 * 128 + kMsgActiveFlag.offset] = '\xE2';
    want.replace(kBaseActive.offset, 4, fixture::mbf(2));
    EXPECT_EQ(read_bytes(base), want);
    if (layout.ndx) {
      std::string want_ndx = ndx;
      // Entries are 4 bytes each, so message 2 has bytes 4 to 7. A killed message keeps its block
      // number with the sign turned: 4 becomes -4.
      want_ndx.replace(4, 4, fixture::mbf(-4));
      EXPECT_EQ(read_bytes(base + ".NDX"), want_ndx);
    }
    if (layout.idx) {
      const std::string now = read_bytes(base + ".IDX");
      ASSERT_EQ(now.size(), idx.size());
      // Records are 64 bytes, so message 2 has bytes 64 to 127, and the records on both sides must
      // stay as they were.
      EXPECT_EQ(now.substr(0, 64), idx.substr(0, 64));
      EXPECT_EQ(now.substr(128), idx.substr(128));
      const auto record = decode_idx_record(
          std::span<const std::uint8_t, kIdxRecordSize>(fixture::text_bytes(now.substr(64, 64))));
      // The .IDX record turns the sign of a byte offset, not of a block number: block 4 starts at
      // 3 * 128 = 384, so it holds -384 where the .NDX entry holds -4.
      EXPECT_EQ(record.offset, -3 * 128);
      EXPECT_EQ(record.number, 2);
    }
    EXPECT_EQ(pcbmsg(d, {"check", base}).out, "OK\n");
    r = pcbmsg(d, {"list", base});
    EXPECT_NE(r.out.find("public, killed\n"), std::string::npos) << r.out;

    // A second kill and a number the base does not have change nothing.
    const std::string killed = read_bytes(base);
    r = pcbmsg(d, {"kill", base, "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "pcbmsg: message 2 of " + base + " is killed already\n");
    r = pcbmsg(d, {"kill", base, "4"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "pcbmsg: " + base + " has no message 4\n");
    EXPECT_EQ(read_bytes(base), killed);
  }
}

// An index entry that points at another message's header: kill refuses it
// rather than kill the wrong message.
TEST(Pcbmsg, KillRefusesAnIndexThatPointsElsewhere) {
  ScratchDir d;
  const std::string base = d / "MSGS";
  ASSERT_EQ(pcbmsg(d, {"create", base}).exit_code, 0);
  for (const char* text : {"one", "two"}) ASSERT_EQ(pcbmsg(d, {"post", base}, text).exit_code, 0);
  // Both entries now name block 2, the header of message 1, where the second should be 4. The
  // entry is in range and points at a real header, so only the number in that header can tell that
  // it is the wrong message.
  testing::write_bytes(base + ".NDX", fixture::mbf(2) + fixture::mbf(2));
  const std::string msgs = read_bytes(base);
  const RunResult r = pcbmsg(d, {"kill", base, "2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "pcbmsg: the index entry of message 2 points at message 1; see pcbmsg check\n");
  EXPECT_EQ(read_bytes(base), msgs);
}

// While another program holds the base lock, kill waits for it and then
// takes the base's numbers as that program left them.
TEST(Pcbmsg, KillWaitsForTheBaseLock) {
  ScratchDir d;
  const std::string base = d / "MSGS";
  ASSERT_EQ(pcbmsg(d, {"create", base}).exit_code, 0);
  for (const char* text : {"one", "two"}) ASSERT_EQ(pcbmsg(d, {"post", base}, text).exit_code, 0);
  // The BBS: holds the lock, counts a third active message (as if it had
  // appended one), and lets go.
  host::File held = host::File::open(base, "r+b");
  // The lock is taken before the thread and pcbmsg start, so that kill cannot reach the base
  // first.
  ASSERT_TRUE(held && try_lock_base(held));
  std::thread bbs([&held] {
    host::sleep_ms(3000);  // long enough for pcbmsg to start, even under a sanitizer
    const auto three = long_to_mbf(3);
    held.seek(kBaseActive.offset);
    held.write(three);
    // The count has to reach the file before the lock is let go, or kill could still read the old
    // one.
    held.flush();
    unlock_base(held);
  });
  const RunResult r = pcbmsg(d, {"kill", base, "1"});
  // The thread uses held by reference and must be joined before the test can return. No ASSERT may
  // therefore stand between its start and this line: leaving with the thread still joinable would
  // end the whole test program.
  bbs.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("pcbmsg: " + base + " is locked by another program, retry (1)..."),
            std::string::npos)
      << r.err;
  // Three active messages less the one killed. Had kill kept a count of 2 read before it got the
  // lock, the file would now say 1.
  EXPECT_EQ(fixture::numbers_on_disk(d.path()).active, 2);
  EXPECT_EQ(static_cast<std::uint8_t>(read_bytes(base)[128 + kMsgActiveFlag.offset]), 0xE2);
}

}  // namespace
}  // namespace marlvex::msgbase
