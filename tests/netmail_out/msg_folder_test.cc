/*
 * Checks how numbers are handed out for new message files in the mail folder, and how staged files
 * get their final names. A MsgFolder carries the counter from call to call, while the folder on
 * disk is looked at again so that files arriving in between are not overwritten. Numbers start at
 * 2 and wrap within sixteen bits. When the folder defers, messages are stored under temporary
 * names first, then claim_staged_names settles the final paths, and the renaming comes last.
 */
#include "outbound/msg_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace marlvex::outbound {
namespace {

using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

// The files present at the start and the names expected from two calls in a row.
struct FolderCase {
  const char* name;
  std::vector<std::string> files;
  const char* first;
  const char* second;
  bool dos_drive = false;  // MAIL names the folder as M:\MAIL\ (M: mapped to the scratch folder)
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class Numbering : public ::testing::TestWithParam<FolderCase> {};

TEST_P(Numbering, NewFilesGoAboveTheHighestPresent) {
  const FolderCase& c = GetParam();
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  for (const auto& f : c.files) write_bytes(d / "mail/" + f, "x");
  frame::Run run;
  // The scratch path uses forward slashes and ends in a backslash, so the folder setting mixes
  // both separators and must still resolve.
  run.cfg.mail = d.path() + "/mail\\";
  if (c.dos_drive) {
    ::setenv("MARLVEX_DRIVE_M", d.path().c_str(), 1);
    run.cfg.mail = "M:\\MAIL\\";
  }
  MsgFolder folder;
  EXPECT_EQ(new_msg_file_name(run, folder), c.first);
  // The first name was never created on disk, so the second can only be higher because the
  // MsgFolder remembers the last number it gave.
  EXPECT_EQ(new_msg_file_name(run, folder), c.second);
}

// In OtherNamesAndCase the leading digits of 9x.MSG count as 9, while abc.MSG and 20.TXT add
// nothing, hence 10. In BeyondSixteenBits 70000 does not fit the counter and is passed over, so 5
// is the highest and 6 follows. On a DOS drive the new names are in upper case whatever the case
// of the files present.
INSTANTIATE_TEST_SUITE_P(
    Folders, Numbering,
    ::testing::Values(
        FolderCase{"Empty", {}, "2.msg", "3.msg"},
        FolderCase{"OnlyTheHighWaterMark", {"1.msg"}, "2.msg", "3.msg"},
        FolderCase{"GapsAreNotFilled", {"3.MSG", "12.MSG"}, "13.msg", "14.msg"},
        FolderCase{
            "OneToNine",
            {"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG", "7.MSG", "8.MSG", "9.MSG"},
            "10.msg",
            "11.msg"},
        FolderCase{
            "OtherNamesAndCase", {"7.msg", "abc.MSG", "20.TXT", "9x.MSG"}, "10.msg", "11.msg"},
        FolderCase{"BeyondSixteenBits", {"70000.MSG", "5.MSG"}, "6.msg", "7.msg"},
        FolderCase{"DosDriveKeepsUpperCase", {"3.MSG", "12.msg"}, "13.MSG", "14.MSG", true},
        FolderCase{"DosDriveEmpty", {}, "2.MSG", "3.MSG", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The counter stands at 6 after the first call. With 7.MSG on disk the next number is 8, and with
// 9.msg there the one after is 10, so each candidate is checked against the folder in both cases.
TEST(Numbering, AMessageTheMailerWroteMeanwhileIsNotReplaced) {
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  write_bytes(d / "mail/5.MSG", "x");
  frame::Run run;
  run.cfg.mail = d.path() + "/mail\\";
  MsgFolder folder;
  EXPECT_EQ(new_msg_file_name(run, folder), "6.msg");
  // The mailer's names in either case are passed over.
  write_bytes(d / "mail/7.MSG", "the mailer's own");
  EXPECT_EQ(new_msg_file_name(run, folder), "8.msg");
  write_bytes(d / "mail/9.msg", "the mailer's own");
  EXPECT_EQ(new_msg_file_name(run, folder), "10.msg");
}

// A deferring folder stages its messages; one whose number the mailer took
// meanwhile takes the next free number when they are put in place.
TEST(StagedMessages, WaitUnderTemporaryNamesAndReplaceNothing) {
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  frame::Run run;
  run.cfg.mail = d.path() + "/mail\\";
  MsgFolder folder;
  folder.defer = true;
  const std::vector<std::uint8_t> ours{'o', 'u', 'r', 's'};
  // The first message is still under its temporary name when the second asks for a number, so the
  // counter has to keep the two apart.
  for (int i = 0; i < 2; ++i) store_msg_file(run, folder, new_msg_file_name(run, folder), ours);
  ASSERT_EQ(folder.staged.size(), 2u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(d / "mail"))
    names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared by
  // position.
  std::sort(names.begin(), names.end());
  EXPECT_TRUE(names.size() == 2 && names[0].starts_with("2.msg.") && names[0].ends_with(".tmp") &&
              names[1].starts_with("3.msg."))
      << ::testing::PrintToString(names);

  write_bytes(d / "mail/3.MSG", "the mailer's own");
  // Claiming settles final_path and leaves the renaming to the caller. The first message keeps 2;
  // the second finds 3 taken by 3.MSG and moves to 4. It has to come before the renames, since a
  // rename may replace an existing file without an error.
  claim_staged_names(run, folder);
  EXPECT_EQ(folder.staged[0].final_path, d / "mail/2.msg");
  EXPECT_EQ(folder.staged[1].final_path, d / "mail/4.msg");
  for (const StagedMsgFile& m : folder.staged) std::filesystem::rename(m.temporary, m.final_path);
  EXPECT_EQ(testing::read_bytes(d / "mail/3.MSG"), "the mailer's own");
  EXPECT_EQ(testing::read_bytes(d / "mail/4.msg"), "ours");
}

TEST(Numbering, TheCounterNeverComesBackToZero) {
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  write_bytes(d / "mail/1.MSG", "x");
  frame::Run run;
  run.cfg.mail = d.path() + "/mail\\";
  MsgFolder folder;
  // One more than 65535 is 0 in sixteen bits. The counter must skip 0 and also 1, which is present
  // here as 1.MSG, and land on 2.
  folder.next_msg_number = 65535;
  EXPECT_EQ(new_msg_file_name(run, folder), "2.msg");
}

TEST(Numbering, TheCounterWrapsPastTheHighWaterMark) {
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  frame::Run run;
  run.cfg.mail = d.path() + "/mail\\";
  MsgFolder folder;
  // The folder is empty, so 65535 can only come from the preset counter: a nonzero counter is
  // carried on and not reset from the files. The next step wraps to 2, although no 1.msg exists.
  folder.next_msg_number = 65534;
  EXPECT_EQ(new_msg_file_name(run, folder), "65535.msg");
  EXPECT_EQ(new_msg_file_name(run, folder), "2.msg");
}

}  // namespace
}  // namespace marlvex::outbound
