#include "netmail/msg_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace marlvex::netmail {
namespace {

using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

struct FolderCase {
  const char* name;
  std::vector<std::string> files;
  const char* first;
  const char* second;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class Numbering : public ::testing::TestWithParam<FolderCase> {};

TEST_P(Numbering, NewFilesGoAboveTheHighestPresent) {
  const FolderCase& c = GetParam();
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  for (const auto& f : c.files) write_bytes(d / "mail/" + f, "x");
  frame::Run run;
  run.cfg.mail = d.path() + "/mail\\";
  MsgFolder folder;
  EXPECT_EQ(new_msg_file_name(run, folder), c.first);
  EXPECT_EQ(new_msg_file_name(run, folder), c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Numbering,
    ::testing::Values(
        FolderCase{"Empty", {}, "1.MSG", "2.MSG"},
        FolderCase{"GapsAreNotFilled", {"3.MSG", "12.MSG"}, "13.MSG", "14.MSG"},
        FolderCase{
            "OneToNine",
            {"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG", "7.MSG", "8.MSG", "9.MSG"},
            "10.MSG",
            "11.MSG"},
        FolderCase{
            "OtherNamesAndCase", {"7.msg", "abc.MSG", "20.TXT", "9x.MSG"}, "10.MSG", "11.MSG"},
        FolderCase{"BeyondSixteenBits", {"70000.MSG", "5.MSG"}, "6.MSG", "7.MSG"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Numbering, AMessageTheMailerWroteMeanwhileIsNotReplaced) {
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  write_bytes(d / "mail/5.MSG", "x");
  frame::Run run;
  run.cfg.mail = d.path() + "/mail\\";
  MsgFolder folder;
  EXPECT_EQ(new_msg_file_name(run, folder), "6.MSG");
  write_bytes(d / "mail/7.MSG", "the mailer's own");
  EXPECT_EQ(new_msg_file_name(run, folder), "8.MSG");
}

TEST(Numbering, TheCounterNeverComesBackToZero) {
  ScratchDir d;
  std::filesystem::create_directories(d / "mail");
  write_bytes(d / "mail/1.MSG", "x");
  frame::Run run;
  run.cfg.mail = d.path() + "/mail\\";
  MsgFolder folder;
  folder.next_msg_number = 65535;
  EXPECT_EQ(new_msg_file_name(run, folder), "2.MSG");
}

}  // namespace
}  // namespace marlvex::netmail
