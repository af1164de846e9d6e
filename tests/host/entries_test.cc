// Entries of the inbound folders: never followed when they are links, never
// replaced by a move or a copy.
#include "host/entries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

// Each case prepares the name "to" in a folder of its own and then moves "from" onto it. A plain
// rename() would silently replace a file or a dangling link, so a taken name has to fail and leave
// the source where it was.
TEST(MoveNoReplace, ANameThatIsTakenIsNeverReplaced) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> make_target;  // nothing: the name is free
    bool moved;
  } cases[] = {
      {"a free name", [](const ScratchDir&) {}, true},
      {"a file", [](const ScratchDir& d) { write_bytes(d / "to", "there"); }, false},
      {"a dangling link",
       [](const ScratchDir& d) { ::symlink((d / "nowhere").c_str(), (d / "to").c_str()); }, false},
      {"a folder", [](const ScratchDir& d) { std::filesystem::create_directory(d / "to"); }, false},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    write_bytes(d / "from", "packet");
    c.make_target(d);
    // Cleared so that the EEXIST checked below cannot be left over from setting up the case.
    errno = 0;
    EXPECT_EQ(move_no_replace(d / "from", d / "to"), c.moved) << c.what;
    if (c.moved) {
      EXPECT_EQ(read_bytes(d / "to"), "packet") << c.what;
      EXPECT_EQ(entry_info(d / "from").kind, EntryKind::kMissing) << c.what;
    } else {
      EXPECT_EQ(errno, EEXIST) << c.what;
      EXPECT_EQ(read_bytes(d / "from"), "packet") << c.what;
      // Writing through the dangling link would have created the file it points to.
      EXPECT_FALSE(std::filesystem::exists(d / "nowhere")) << c.what;
    }
  }
}

TEST(CopyToNewFile, NeverThroughALinkAtEitherEnd) {
  ScratchDir d;
  write_bytes(d / "outside", "secret");
  write_bytes(d / "bundle", "bundle bytes");
  ::symlink((d / "outside").c_str(), (d / "linked-bundle").c_str());
  ::symlink((d / "outside").c_str(), (d / "linked-target").c_str());
  // The file behind the link can be read, so an open that followed it would put "secret" into
  // copy1. The link counts as a source that cannot be opened, and no target is created.
  EXPECT_EQ(copy_to_new_file(d / "linked-bundle", d / "copy1", 4), CopyResult::kSourceOpen);
  EXPECT_FALSE(std::filesystem::exists(d / "copy1"));
  // A link at the target counts as a taken name, just as the plain file copy2 does in the last
  // check, so nothing is written to the file behind it.
  EXPECT_EQ(copy_to_new_file(d / "bundle", d / "linked-target", 4), CopyResult::kTargetExists);
  EXPECT_EQ(read_bytes(d / "outside"), "secret");
  EXPECT_EQ(copy_to_new_file(d / "bundle", d / "copy2", 4), CopyResult::kDone);
  EXPECT_EQ(read_bytes(d / "copy2"), "bundle bytes");
  EXPECT_EQ(copy_to_new_file(d / "bundle", d / "copy2", 4), CopyResult::kTargetExists);
}

// One link points to a folder and one to a file, at different depths of the tree. A removal that
// walked through the folder link would delete outside/keep, so that file is read again at the end.
TEST(RemoveTree, RemovesLinksNotWhatTheyPointTo) {
  ScratchDir d;
  write_bytes(d / "outside/keep", "keep");
  write_bytes(d / "stage/out/0001.PKT", "x");
  ::symlink((d / "outside").c_str(), (d / "stage/out/folder-link").c_str());
  ::symlink((d / "outside/keep").c_str(), (d / "stage/file-link").c_str());
  EXPECT_TRUE(remove_tree(d / "stage"));
  EXPECT_FALSE(std::filesystem::exists(d / "stage"));
  EXPECT_EQ(read_bytes(d / "outside/keep"), "keep");
}

TEST(FolderNames, EveryEntryWhateverItIs) {
  ScratchDir d;
  write_bytes(d / "A.PKT", "");
  write_bytes(d / ".hidden", "");
  std::filesystem::create_directory(d / "dir");
  ::symlink((d / "nowhere").c_str(), (d / "link").c_str());
  auto names = folder_names(d.path());
  ASSERT_TRUE(names);
  // The test relies on no order from folder_names(). Sorted by bytes, the dot comes first, then
  // capitals, then small letters.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "A.PKT", "dir", "link"}));
  // The link points to nothing, so a lookup that followed it would report a missing entry instead
  // of a link.
  EXPECT_EQ(entry_info(d / "link").kind, EntryKind::kSymlink);
  // A folder that cannot be listed gives no value, rather than an empty list.
  EXPECT_FALSE(folder_names(d / "missing"));
}

}  // namespace
}  // namespace marlvex::host
