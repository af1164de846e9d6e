#include "msgbase/append.h"

#include <gtest/gtest.h>

#include "base_fixture.h"
#include "msgbase/base_check.h"

namespace marlvex::msgbase {
namespace {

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

class AppendTest : public ::testing::Test {
 protected:
  void SetUp() override { write_base(dir_.path(), build_base(1, 3)); }

  // Appends the messages to ECHO1 and closes the base; returns the console output.
  std::string append(const std::vector<std::pair<InboundMessage, std::string>>& messages) {
    ::testing::internal::CaptureStdout();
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

TEST_F(AppendTest, BlockCountsAndPadding) {
  struct Case {
    std::size_t length;
    std::uint8_t blocks;
    std::size_t padding;
  };
  for (const Case& c : {Case{0, 2, 128}, Case{100, 2, 28}, Case{127, 2, 1}, Case{128, 3, 128},
                        Case{32511, 255, 1}}) {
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
  std::string want = "*" + mbf(4) + std::string(4, '\0') + "\x02" + "03-07-94" + "09:05" +
                     "A RECIPIENT WITH A NAME O" + std::string(4, '\0') + "     " + " " +
                     "J\xE4RG M\xFCLLER" + std::string(14, ' ') + "Subject Keeps Its Case An" +
                     std::string(12, ' ') + "\xE1" + "E" + std::string(6, '\0');
  EXPECT_EQ(msgs().substr(kNewHeaderAt, 128), want);
}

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
  EXPECT_EQ(fixture::numbers_on_disk(dir_.path()).active, 3);
  close_area_base(run_, base_);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "ECHO1               :        \n");
  const MsgBaseHeader n = fixture::numbers_on_disk(dir_.path());
  EXPECT_EQ(n.high, 5);
  EXPECT_EQ(n.low, 1);
  EXPECT_EQ(n.active, 5);
  EXPECT_EQ(run_.cfg.areas[0].export_pointer, 6);
  EXPECT_EQ(index().substr(12), mbf(8) + mbf(10)) << "entries 4 and 5 right after entry 3";
  EXPECT_TRUE(base_.area_tag.empty());
  EXPECT_FALSE(base_.msgs.is_open());
  EXPECT_EQ(faults(), std::vector<std::string>{});

  // Closing again does nothing.
  run_.cfg.areas[0].export_pointer = 1;
  ::testing::internal::CaptureStdout();
  close_area_base(run_, base_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(run_.cfg.areas[0].export_pointer, 1);
}

// A MSGS file that does not end on a block boundary: the new message starts on
// the next block, where its index entry says, and nothing is overwritten.
TEST_F(AppendTest, DamagedLengthIsPaddedToTheNextBlock) {
  std::string m = msgs();
  m.resize(m.size() - 10);
  testing::write_bytes(dir_ / "MSGS", m);
  append({{message(), "text"}});
  const std::string after = msgs();
  EXPECT_EQ(after.substr(12, m.size() - 12), m.substr(12)) << "all but the header numbers kept";
  EXPECT_EQ(after.substr(m.size(), 10), std::string(10, ' '));
  EXPECT_EQ(index().substr(12), mbf(8));
  EXPECT_EQ(static_cast<std::uint8_t>(after[kNewHeaderAt + kMsgNumber.offset + 3]), 0x83)
      << "message 4 at block 8";
}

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

TEST_F(AppendTest, DuplicateListLoadedAndSavedForDupeAreasOnly) {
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

}  // namespace
}  // namespace marlvex::msgbase
