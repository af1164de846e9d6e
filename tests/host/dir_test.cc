/*
 * Checks the matching of names against DOS wildcards and the folder search that uses such
 * patterns. The first test feeds dos_wildcard_match() plain strings, while the others call
 * find_files() and look at the names, sizes and DOS stamps it returns.
 */
#include "host/dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

TEST(DosWildcards, NameAndExtensionMatchedApart) {
  // A question mark at the end may also match nothing, so *.MO? takes 0000FFF3.MO but not
  // 0000FFF3.MOX1. A name without a dot has an empty extension: ABC fits *.*, but PKT does not fit
  // *.PKT.
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"0000FFF3.MO0", "*.MO?", true},  {"0000fff3.mo0", "*.MO?", true},
      {"0000FFF3.MO", "*.MO?", true},   {"0000FFF3.MOX1", "*.MO?", false},
      {"0000FFF3.TU0", "*.MO?", false}, {"07210520.PKT", "*.PKT", true},
      {"07210520.pkt", "*.PKT", true},  {"PKT", "*.PKT", false},
      {"17.MSG", "*.MSG", true},        {"17.MSG.tmp", "*.MSG", false},
      {"17.msg", "*.MSG", true},        {"17.msg.tmp", "*.MSG", false},
      {"ABC", "*.*", true},             {"A.B", "?.B", true},
      {"AB.B", "?.B", false},           {"X.PKT", "X*.PKT", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dos_wildcard_match(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(DirectorySearch, SortedRegularFilesWithSizeAndDosStamp) {
  ScratchDir d;
  write_bytes(d / "b.pkt", "12345");
  write_bytes(d / "A.PKT", "1");
  write_bytes(d / "c.txt", "");
  ::mkdir((d / "D.PKT").c_str(), 0755);
  // 1994-03-15 21:07:34 local time.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct utimbuf t {
    763765654, 763765654
  };
  ::utime((d / "A.PKT").c_str(), &t);
  auto found = find_files(d.path() + "/", "*.PKT");
  // c.txt fails the pattern and D.PKT is a folder, which leaves two entries.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "A.PKT");
  EXPECT_EQ(found[1].name, "b.pkt");
  EXPECT_EQ(found[1].size, 5u);
  // The date counts years from 1980, so 1994 is stored as 14. The time counts seconds in steps of
  // two, so 34 is stored as 17.
  EXPECT_EQ(found[0].dos_date, (14 << 9) | (3 << 5) | 15);
  EXPECT_EQ(found[0].dos_time, (21 << 11) | (7 << 5) | 17);
}

// A received file may be named "..\\x.MO0" on Linux; joined to a configured
// folder, whose backslashes become slashes, it would lead out of the folder.
TEST(DirectorySearch, NamesWithABackslashAreLeftOut) {
  ScratchDir d;
  // On Linux a backslash is an ordinary character in a file name, so this and the next line each
  // make a file directly in the scratch folder.
  write_bytes(d / "..\\VICTIM.MO0", "x");
  write_bytes(d / "sub\\0000FFFF.MO0", "x");
  write_bytes(d / "0000FFFF.MO0", "x");
  auto found = find_files(d.path() + "/", "*.MO?");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "0000FFFF.MO0");
}

TEST(DirectorySearch, MissingFolderGivesNothing) {
  EXPECT_TRUE(find_files("/nonexistent/folder/", "*.*").empty());
}

}  // namespace
}  // namespace marlvex::host
