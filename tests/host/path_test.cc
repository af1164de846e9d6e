/*
 * Checks how a DOS path becomes a host path and how that path is matched to what is on disk.
 * to_host_path() replaces the drive letter by the folder in its MARLVEX_DRIVE_ variable and turns
 * backslashes into slashes. resolve_path() takes the same forms and also finds existing names in
 * another letter case. Both give no value for a drive without a folder.
 */
#include "host/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

TEST(PathTranslation, DosAndPosixForms) {
  ::setenv("MARLVEX_DRIVE_C", "/srv/bbs/c", 1);
  ::setenv("MARLVEX_DRIVE_D", "/srv/d/", 1);
  // Runs of separators shrink to one, also where the drive's folder ends in a slash itself, as
  // /srv/d/ does. A final separator is kept, and C:PCB is taken from the top of the drive's
  // folder.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\PCB\\MAIN\\", "/srv/bbs/c/PCB/MAIN/"},
      {"c:\\PCB\\MSGS", "/srv/bbs/c/PCB/MSGS"},
      {"D:\\\\X", "/srv/d/X"},
      {"/srv/ftn/in\\", "/srv/ftn/in/"},
      {"/srv//ftn///in", "/srv/ftn/in"},
      {"MARLVEX.CFG", "MARLVEX.CFG"},
      {"C:PCB", "/srv/bbs/c/PCB"},
  };
  for (const auto& c : cases) {
    auto got = to_host_path(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(PathTranslation, UnmappedDriveCannotBeOpened) {
  ::unsetenv("MARLVEX_DRIVE_Q");
  EXPECT_FALSE(to_host_path("Q:\\PCB\\MSGS").has_value());
  EXPECT_FALSE(resolve_path("Q:\\PCB\\MSGS").has_value());
}

TEST(CaseInsensitiveLookup, FindsExistingVariantPerComponent) {
  ScratchDir d;
  write_bytes(d / "Pcb/Main/msgs", "x");
  EXPECT_EQ(*resolve_path(d.path() + "/PCB/MAIN/MSGS"), d.path() + "/Pcb/Main/msgs");
  EXPECT_EQ(*resolve_path(d.path() + "\\pcb\\main\\MSGS.NDX"), d.path() + "/Pcb/Main/MSGS.NDX")
      << "a missing file keeps the program's spelling inside the existing folders";
  EXPECT_EQ(*resolve_path(d.path() + "/Pcb/Main/msgs"), d.path() + "/Pcb/Main/msgs");
  // The folder spelled as it is: only the name is looked for.
  EXPECT_EQ(*resolve_path(d.path() + "/Pcb/Main/MSGS"), d.path() + "/Pcb/Main/msgs");
  EXPECT_EQ(*resolve_path(d.path() + "/Pcb/Main/MSGS.DUP"), d.path() + "/Pcb/Main/MSGS.DUP");
  EXPECT_EQ(*resolve_path(d.path() + "/Pcb/Main/.."), d.path() + "/Pcb/Main/..");
  // The existing folder takes its spelling from the disk, MAIN becoming Main, while the missing
  // last part and its slash stay as given.
  EXPECT_EQ(*resolve_path(d.path() + "/Pcb/MAIN/new/"), d.path() + "/Pcb/Main/new/");
}

TEST(CaseInsensitiveLookup, DriveMappingAndLookupTogether) {
  ScratchDir d;
  write_bytes(d / "pcb/conf1/Msgs", "x");
  ::setenv("MARLVEX_DRIVE_E", d.path().c_str(), 1);
  EXPECT_EQ(*resolve_path("E:\\PCB\\CONF1\\MSGS"), d.path() + "/pcb/conf1/Msgs");
}

}  // namespace
}  // namespace marlvex::host
