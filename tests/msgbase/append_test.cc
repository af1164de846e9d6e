/*
 * Appends messages to small bases in a scratch folder and compares the MSGS and index bytes,
 * header numbers and console output with exact values. The order of calls is select_area_base,
 * which opens the base of an area tag, then append_message for each message, then close_area_base,
 * which writes the numbers held in the MsgBase back to the file. Several tests then run
 * check_msg_base on the result, where an empty list means no fault was found. The ImportedHeader
 * tests need no file: they check how date, names and attribute become header fields.
 */
#include "msgbase/append.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "base_fixture.h"
#include "msgbase/base_check.h"
#include "util/format.h"

namespace marlvex::msgbase {
namespace {

using fixture::BaseBytes;
using fixture::build_base;
using fixture::bytes_text;
using fixture::make_run;
using fixture::mbf;
using fixture::text_bytes;
using fixture::write_base;
using testing::read_bytes;
using testing::ScratchDir;

// Messages 1 to 3 fill blocks 2 to 7, so the next header is block 8.
constexpr std::size_t kNewHeaderAt = 7 * 128;

InboundMessage message(const std::string& date = "07 Mar 94  09:05:11") {
  InboundMessage m;
  m.date = date;
  m.to = "All";
  m.from = "John Doe";
  m.subject = "Hello";
  return m;
}

// Each test gets its own folder with messages 1 to 3. The order of the members matters: run_ is
// built from the path of dir_, and base_ is destroyed first, before the folder object.
class AppendTest : public ::testing::Test {
 protected:
  void SetUp() override { write_base(dir_.path(), build_base(1, 3)); }

  // Appends the messages to ECHO1 and closes the base; returns the console output.
  std::string append(const std::vector<std::pair<InboundMessage, std::string>>& messages) {
    ::testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, because the fatal form returns no value and would not compile in
    // a method that returns a string.
    EXPECT_EQ(select_area_base(run_, base_, "ECHO1"), kAreaBaseOpen);
    for (const auto& [msg, text] : messages) append_message(run_, base_, msg, text_bytes(text));
    close_area_base(run_, base_);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string msgs() const { return read_bytes(dir_ / "MSGS"); }
  std::string index() const { return read_bytes(dir_ / "MSGS.NDX"); }
  std::vector<std::string> faults() const {
    const auto m = text_bytes(msgs()), n = text_bytes(index());
    return check_msg_base(m, n);
  }

  ScratchDir dir_;
  frame::Run run_ = make_run(dir_.path());
  MsgBase base_;
};

// The count is one header block plus length / 128 + 1 text blocks, so at least one space follows
// the text. 127 bytes leave 1 space in a single block, while 128 bytes fill it and bring in a
// second block of 128 spaces. The last case is the longest text that fits: 254 * 128 - 1 = 32511.
TEST_F(AppendTest, BlockCountsAndPadding) {
  struct Case {
    std::size_t length;
    std::uint8_t blocks;
    std::size_t padding;
  };
  for (const Case& c : {Case{0, 2, 128}, Case{100, 2, 28}, Case{127, 2, 1}, Case{128, 3, 128},
                        Case{32511, 255, 1}}) {
    // Puts the three-message base back for each case; otherwise the second case would append
    // behind the message of the first and its header would not be at kNewHeaderAt.
    SetUp();
    const std::string text(c.length, 't');
    append({{message(), text}});
    const std::string m = msgs();
    ASSERT_EQ(m.size(), kNewHeaderAt + c.blocks * 128u) << c.length;
    EXPECT_EQ(static_cast<std::uint8_t>(m[kNewHeaderAt + kMsgBlockCount.offset]), c.blocks);
    EXPECT_EQ(m.substr(kNewHeaderAt + 128), text + std::string(c.padding, ' ')) << c.length;
    EXPECT_EQ(faults(), std::vector<std::string>{}) << c.length;
  }
}

// The block count is one byte: a longer text is cut to what 255 blocks hold.
TEST_F(AppendTest, TextBeyond255BlocksIsCutAndReported) {
  run_.out.no_bell = true;
  ::testing::internal::CaptureStderr();
  append({{message(), std::string(40000, 'x')}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Message text cut to 32511 bytes in area ECHO1!\n");
  const std::string m = msgs();
  EXPECT_EQ(static_cast<std::uint8_t>(m[kNewHeaderAt + kMsgBlockCount.offset]), 255);
  EXPECT_EQ(m.size(), kNewHeaderAt + 255 * 128u);
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(AppendTest, HeaderBytesOfAnImportedMessage) {
  InboundMessage m = message();
  m.attribute = kAttributePrivate;
  m.to = "a recipient with a name of thirty";
  m.from = "j\xE4rg m\xFCller";
  m.subject = "Subject Keeps Its Case And Is Cut";
  append({{m, "text"}});
  // The fields stand in file order, from the status and number 4 to the two flags and six zero
  // bytes. The recipient and subject are cut to 25 bytes, and the change to upper case leaves the
  // bytes E4 and FC alone. The literals are split after \x02 and \xE1 because a following 0 or E
  // would be read as one more digit of the escape.
  std::string want = "*" + mbf(4) + std::string(4, '\0') + "\x02" + "03-07-94" + "09:05" +
                     "A RECIPIENT WITH A NAME O" + std::string(4, '\0') + "     " + " " +
                     "J\xE4RG M\xFCLLER" + std::string(14, ' ') + "Subject Keeps Its Case An" +
                     std::string(12, ' ') + "\xE1" + "E" + std::string(6, '\0');
  EXPECT_EQ(msgs().substr(kNewHeaderAt, 128), want);
}

// The lowest attribute bit alone makes a message private: 0x0101 gives '*', while 0xFFFE, with the
// other fifteen bits set, gives a space.
TEST(ImportedHeader, StatusFromTheAttribute) {
  struct Case {
    std::uint16_t attribute;
    std::uint8_t status;
  };
  for (const Case& c : {Case{0x0000, ' '}, Case{0x0001, '*'}, Case{0x0101, '*'}, Case{0x0100, ' '},
                        Case{0xFFFE, ' '}}) {
    InboundMessage m = message();
    m.attribute = c.attribute;
    EXPECT_EQ(imported_msg_header(m).status, c.status) << c.attribute;
  }
}

// The base puts the month first, so 07 Mar 94 becomes 03-07-94, and the seconds are dropped. An
// unrecognised month name gives 13 rather than an error, so the date still fills its eight
// characters.
TEST(ImportedHeader, DateAndTime) {
  struct Case {
    std::string fido;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {"07 Mar 94  09:05:11", "03-07-94", "09:05"},
      {"07 Mar 94 09:05:11", "03-07-94", "09:05"},  // one space before the time
      {"01 Jan 00  00:00:00", "01-01-00", "00:00"},
      {"31 Dec 99  23:59:59", "12-31-99", "23:59"},
      {"07 MAR 94  09:05:11", "13-07-94", "09:05"},  // the month name compared exactly
      {"07 Xyz 94  09:05:11", "13-07-94", "09:05"},
      {"07 Mar", "03-07-  ", "     "},  // a short text reads as spaces
      {"", "13-  -  ", "     "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_date(c.fido), c.date) << c.fido;
    EXPECT_EQ(base_time(c.fido), c.time) << c.fido;
  }
}

TEST(ImportedHeader, Names) {
  EXPECT_EQ(base_name("sysop of the board"), "SYSOP OF THE BOARD");
  EXPECT_EQ(base_name(std::string(30, 'n')), std::string(25, 'N'));
  // The explicit length keeps the NUL and the letters after it in the string. Without it the
  // constructor itself would stop at the NUL and base_name would have nothing to cut.
  EXPECT_EQ(base_name(std::string("ab\0cd", 5)), "AB") << "up to the first NUL";
  EXPECT_EQ(base_name("Mixed 123 {x}"), "MIXED 123 {X}");
}

TEST_F(AppendTest, CloseWritesTheNumbersOnceAndMovesTheExportPointer) {
  run_.cfg.areas[0].export_pointer = 3;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(select_area_base(run_, base_, "ECHO1"), kAreaBaseOpen);
  for (int i = 0; i < 2; ++i) append_message(run_, base_, message(), text_bytes("text"));
  // The header in the file is stale while the base is open.
  EXPECT_EQ(fixture::numbers_on_disk(dir_.path()).high, 3);
  // The new numbers live in base_ until the close, so a run that ends before close_area_base
  // leaves a header that does not count the appended messages.
  EXPECT_EQ(fixture::numbers_on_disk(dir_.path()).active, 3);
  close_area_base(run_, base_);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "ECHO1               :        \n");
  const MsgBaseHeader n = fixture::numbers_on_disk(dir_.path());
  EXPECT_EQ(n.high, 5);
  EXPECT_EQ(n.low, 1);
  EXPECT_EQ(n.active, 5);
  EXPECT_EQ(run_.cfg.areas[0].export_pointer, 6);
  // Entries are 4 bytes, so entry 4 starts at offset 12. Each new message takes a header block and
  // a text block, which puts the two at blocks 8 and 10.
  EXPECT_EQ(index().substr(12), mbf(8) + mbf(10)) << "entries 4 and 5 right after entry 3";
  EXPECT_TRUE(base_.area_tag.empty());
  EXPECT_FALSE(base_.msgs.is_open());
  EXPECT_EQ(faults(), std::vector<std::string>{});

  // Closing again does nothing.
  run_.cfg.areas[0].export_pointer = 1;
  ::testing::internal::CaptureStdout();
  // If this call did the work of a close again, the pointer would go back to 6, the high number
  // plus one, and a line end would be printed.
  close_area_base(run_, base_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(run_.cfg.areas[0].export_pointer, 1);
}

// A MSGS file that does not end on a block boundary: the new message starts on
// the next block, where its index entry says, and nothing is overwritten.
TEST_F(AppendTest, DamagedLengthIsPaddedToTheNextBlock) {
  // The file shrinks from 896 to 886 bytes, ten short of the end of block 7. The new header still
  // has to start at byte 896, because an index entry can name whole blocks only.
  std::string m = msgs();
  m.resize(m.size() - 10);
  testing::write_bytes(dir_ / "MSGS", m);
  append({{message(), "text"}});
  const std::string after = msgs();
  EXPECT_EQ(after.substr(12, m.size() - 12), m.substr(12)) << "all but the header numbers kept";
  EXPECT_EQ(after.substr(m.size(), 10), std::string(10, ' '));
  EXPECT_EQ(index().substr(12), mbf(8));
  // The last byte of a Microsoft binary format number is its exponent: 1 has 0x81, 2 has 0x82 and
  // 4 has 0x83.
  EXPECT_EQ(static_cast<std::uint8_t>(after[kNewHeaderAt + kMsgNumber.offset + 3]), 0x83)
      << "message 4 at block 8";
}

// Selecting the open tag again prints nothing. An area without a base leaves the open one alone,
// while the netmail tag and unknown tags close it, which shows as the line end in the output.
TEST_F(AppendTest, SelectAreaBase) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(select_area_base(run_, base_, "ECHO1"), kAreaBaseOpen);
  EXPECT_EQ(select_area_base(run_, base_, "ECHO1"), kAreaBaseOpen);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ECHO1               :        ")
      << "the open base is kept";
  EXPECT_EQ(base_.area, 0);

  // No base: the open base stays open.
  EXPECT_EQ(select_area_base(run_, base_, "TRANSIT"), kAreaWithoutBase);
  EXPECT_EQ(base_.area_tag, "ECHO1");
  ::testing::internal::CaptureStdout();
  close_area_base(run_, base_);
  ::testing::internal::GetCapturedStdout();

  struct Case {
    const char* tag;
    int result;
  };
  // Tags are compared with letter case, so echo1 is not found. NET_MAIL and LOST_MAIL have table
  // entries, but these stand after the first area_count ones and do not count as tags.
  for (const Case& c :
       {Case{"MATRIX", kNetmailTag}, Case{"UNKNOWN", kNoSuchArea}, Case{"echo1", kNoSuchArea},
        Case{"NET_MAIL", kNoSuchArea}, Case{"LOST_MAIL", kNoSuchArea}}) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(select_area_base(run_, base_, "ECHO1"), kAreaBaseOpen);
    EXPECT_EQ(select_area_base(run_, base_, c.tag), c.result) << c.tag;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ECHO1               :        \n")
        << "the open base is closed";
    EXPECT_TRUE(base_.area_tag.empty()) << c.tag;
  }
}

class FakeDupes : public DupeHooks {
 public:
  void load(int area) override { calls.push_back("load " + std::to_string(area)); }
  void save(int area) override { calls.push_back("save " + std::to_string(area)); }
  std::vector<std::string> calls;
};

// ECHO1 goes first to show that an area in normal mode touches no list. The 1 in the expected
// calls is the position of DUPES in the area table, counted from 0.
TEST_F(AppendTest, DuplicateListLoadedAndSavedForDupeAreasOnly) {
  // DUPES on a base of its own, which ECHO1 does not share.
  run_.cfg.areas[1].base_file = "DMSGS";
  const BaseBytes other = build_base(1, 3);
  testing::write_bytes(dir_ / "DMSGS", other.msgs);
  testing::write_bytes(dir_ / "DMSGS.NDX", other.index);
  FakeDupes dupes;
  base_.dupes = &dupes;
  ::testing::internal::CaptureStdout();
  select_area_base(run_, base_, "ECHO1");
  close_area_base(run_, base_);
  EXPECT_TRUE(dupes.calls.empty());
  select_area_base(run_, base_, "DUPES");
  append_message(run_, base_, message(), text_bytes("text"));
  close_area_base(run_, base_);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(dupes.calls, (std::vector<std::string>{"load 1", "save 1"}));
}

// Every call of the duplicate hooks, with the area whose list it names.
class RecordingDupes : public DupeHooks {
 public:
  void load(int area) override { calls.push_back("load " + std::to_string(area)); }
  void save(int area) override { calls.push_back("save " + std::to_string(area)); }
  void prepare(int area, const MsgBase&, host::SyncGroup*) override {
    calls.push_back("prepare " + std::to_string(area));
  }
  void settle(int area, MsgBase&) override { calls.push_back("settle " + std::to_string(area)); }
  void release(int area) override { calls.push_back("release " + std::to_string(area)); }
  std::vector<std::string> calls;
};

// ECHO1 and DUPES on one MSGS file under two names, ECHO3 on a base of its
// own in between: the file is opened once, its messages follow each other
// in the order they came, every area keeps its console line, both export
// pointers go past the new messages, and the one duplicate list (that of
// DUPES, the only area of the two that checks) is loaded once, whichever
// area opened the base, and saved once.
TEST_F(AppendTest, TwoAreasOnOneBaseShareItWhateverTheirNames) {
  struct Case {
    const char* name;
    std::function<void(frame::Run&, const std::string& dir)> name_dupes_base;
  };
  // Each case gives DUPES a different path to the file of ECHO1, so comparing the configured names
  // as text would not show that the base is shared.
  const Case cases[] = {
      {"letter case",
       [](frame::Run& run, const std::string&) { run.cfg.areas[1].base_file = "msgs"; }},
      {"symbolic link to the folder",
       [](frame::Run& run, const std::string& dir) {
         // The link lies inside the folder and points back at it, so link/MSGS is the same file as
         // MSGS. The area is configured with LINK, so the letter case of the folder has to be
         // resolved as well.
         std::filesystem::create_directory_symlink(dir, dir + "/link");
         run.cfg.areas[1].base_dir = dir + "/LINK/";
       }},
      {"symbolic link to the file",
       [](frame::Run& run, const std::string& dir) {
         std::filesystem::create_symlink(dir + "/MSGS", dir + "/ALIAS");
         run.cfg.areas[1].base_file = "ALIAS";
       }},
      {"DOS drive",
       [](frame::Run& run, const std::string& dir) {
         ::setenv("MARLVEX_DRIVE_Q", dir.c_str(), 1);
         run.cfg.areas[1].base_dir = "Q:\\";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    write_base(d.path(), build_base(1, 3));
    write_base(d / "other", build_base(1, 3));
    frame::Run run = make_run(d.path());
    // ECHO3 is inserted at position 3, ahead of NET_MAIL and LOST_MAIL, and area_count grows to 4
    // so that it counts as a configured area.
    config::AreaEntry echo3 = run.cfg.areas[0];
    echo3.name = "ECHO3";
    echo3.base_dir = d / "other/";
    run.cfg.areas.insert(run.cfg.areas.begin() + 3, echo3);
    run.cfg.area_count = 4;
    c.name_dupes_base(run, d.path());
    RecordingDupes dupes;
    MsgBase base;
    base.dupes = &dupes;
    // Takes the bases set aside when the tag moves to another base, so that coming back to one
    // does not mean closing and reopening it.
    WaitingBases waiting;

    const std::vector<std::string> tags = {"ECHO1", "DUPES", "ECHO3", "DUPES",
                                           "ECHO1", "ECHO3", "ECHO1"};
    ::testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < tags.size(); ++i) {
      ASSERT_EQ(select_area_base(run, base, tags[i], &waiting), kAreaBaseOpen);
      InboundMessage m = message();
      m.subject = tags[i] + " " + std::to_string(i);
      append_message(run, base, m, text_bytes("text"));
    }
    close_area_base(run, base);
    close_waiting_bases(run, waiting);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::unsetenv("MARLVEX_DRIVE_Q");

    std::string lines;
    for (const std::string& t : tags) lines += util::format("%-20s:        \n", t.c_str());
    EXPECT_EQ(out, lines);
    const std::string m = read_bytes(d / "MSGS");
    std::vector<std::string> subjects;
    // Each message is 256 bytes, a header block and one block for its four bytes of text, so the
    // step leads from header to header.
    for (std::size_t at = kNewHeaderAt; at + 128 <= m.size(); at += 256) {
      const auto number = text_bytes(m.substr(at + kMsgNumber.offset, 4));
      EXPECT_EQ(mbf_to_long(number), 4 + static_cast<int>(subjects.size()));
      subjects.push_back(trim_field(m.substr(at + kMsgSubject.offset, kMsgSubject.width)));
    }
    EXPECT_EQ(subjects,
              (std::vector<std::string>{"ECHO1 0", "DUPES 1", "DUPES 3", "ECHO1 4", "ECHO1 6"}));
    EXPECT_EQ(fixture::numbers_on_disk(d.path()).high, 8);
    EXPECT_EQ(fixture::numbers_on_disk(d.path()).active, 8);
    EXPECT_EQ(check_msg_base(text_bytes(m), text_bytes(read_bytes(d / "MSGS.NDX"))),
              std::vector<std::string>{});
    EXPECT_EQ(fixture::numbers_on_disk(d / "other").high, 5);
    // The pointer is the high number plus one: 8 + 1 = 9 for both areas of the shared base,
    // whichever messages came in under their own tag, and 5 + 1 = 6 for ECHO3.
    EXPECT_EQ(run.cfg.areas[0].export_pointer, 9);
    EXPECT_EQ(run.cfg.areas[1].export_pointer, 9);
    EXPECT_EQ(run.cfg.areas[3].export_pointer, 6);
    EXPECT_EQ(dupes.calls,
              (std::vector<std::string>{"settle 1", "load 1", "prepare 1", "save 1", "release 1"}));
  }
}

}  // namespace
}  // namespace marlvex::msgbase
