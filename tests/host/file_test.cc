/*
 * Checks DOS text conversion, the File stream and the replacement of whole files by
 * write_file_atomic() and StagedFile. Text streams write "\n" as "\r\n", while binary ones pass
 * the bytes unchanged. StagedFile writes to a temporary file that commit() puts in place; without
 * a commit the old file stays and the temporary one is removed. A stream error lasts: once a
 * flush, sync or close has failed, later calls on that stream fail too.
 */
#include "host/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

TEST(DosText, DecodeAndEncode) {
  // Only the pair "\r\n" becomes "\n", so "a\r\r\nb" keeps its first "\r". The byte 0x1A ends the
  // text, and what follows it is dropped. Its literal is split before "cd" because c and d are hex
  // digits and would otherwise join the escape.
  struct Case {
    std::string raw;
    std::string text;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb", "a\nb"},
      {"a\rb", "a\rb"},
      {"a\r\r\nb", "a\r\nb"},
      {std::string("ab\x1A" "cd", 5), "ab"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.raw.begin(), c.raw.end());
    EXPECT_EQ(decode_dos_text(bytes), c.text);
  }
  EXPECT_EQ(encode_dos_text("\nx\n"), "\r\nx\r\n");
}

TEST(DosText, TextModeStreamsWriteCrLf) {
  ScratchDir d;
  {
    File f = File::open(d / "LOG", "a");
    ASSERT_TRUE(f);
    f.write(std::string_view("\n\nline"));
  }
  {
    // The first stream ended with its block, so its bytes are already in the file when this one
    // appends.
    File f = File::open(d / "log", "a");  // same file, another letter case
    f.printf("\n%s %d", "x", 5);
  }
  EXPECT_EQ(read_bytes(d / "LOG"), "\r\n\r\nline\r\nx 5");
  File b = File::open(d / "BIN", "wb");
  b.write(std::string_view("a\nb"));
  // Closed before the file is read, since the bytes may still be in the stream's buffer.
  b.close();
  EXPECT_EQ(read_bytes(d / "BIN"), "a\nb");
}

TEST(Files, AtomicWriteReplacesWholeFile) {
  ScratchDir d;
  write_bytes(d / "STATE", "old contents that are longer");
  // Shorter than the old contents, so writing over them in place without cutting the file would
  // leave a tail.
  std::vector<std::uint8_t> data = {1, 2, 3};
  ASSERT_TRUE(write_file_atomic(d / "state", data));
  EXPECT_EQ(read_bytes(d / "STATE"), std::string("\x01\x02\x03", 3));
  // The one entry is STATE itself. A second could be a leftover temporary file, or a new "state"
  // made beside it because the letter case was not matched.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";
}

TEST(Files, MissingFileFailsToOpen) {
  ScratchDir d;
  EXPECT_FALSE(File::open(d / "NOPE", "rb"));
  EXPECT_FALSE(read_file(d / "NOPE").has_value());
  EXPECT_FALSE(file_exists(d / "NOPE"));
}

}  // namespace
}  // namespace marlvex::host

namespace marlvex::host {
namespace {

TEST(Files, AtomicWriteKeepsModeAndWritesThroughALink) {
  ScratchDir d;
  write_bytes(d / "real.cfg", "old");
  ::chmod((d / "real.cfg").c_str(), 0600);
  std::filesystem::create_symlink(d / "real.cfg", d / "MARLVEX.CFG");
  std::vector<std::uint8_t> data = {'n', 'e', 'w'};
  // Renaming a new file onto MARLVEX.CFG would turn the link into a plain file and leave real.cfg
  // old, so the replacement has to happen at the link's target.
  ASSERT_TRUE(write_file_atomic(d / "MARLVEX.CFG", data));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "MARLVEX.CFG"));
  EXPECT_EQ(read_bytes(d / "real.cfg"), "new");
  struct stat st;
  ASSERT_EQ(::stat((d / "real.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace marlvex::host

namespace marlvex::host {
namespace {

// A write into the stream's buffer succeeds; the device refuses the bytes
// only when they leave it, and every later step says so.
TEST(Files, FailedWriteShowsAtTheNextFlushSyncOrClose) {
  enum class Step { kFlush, kSync, kClose };
  for (Step step : {Step::kFlush, Step::kSync, Step::kClose}) {
    // On Linux /dev/full opens normally and answers writes with ENOSPC, which gives a full disk
    // without filling one.
    File f = File::open("/dev/full", "wb");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f.write(std::string_view("buffered")));
    errno = 0;
    bool ok = step == Step::kFlush ? f.flush() : step == Step::kSync ? f.sync() : f.close();
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(f.error(), ENOSPC);
    // Once failed, the stream takes nothing more, and its close says so.
    EXPECT_FALSE(f.write(std::string_view("more")));
    EXPECT_FALSE(f.flush());
    // In the kClose round this is the second close of the same stream, and it still returns false
    // with ENOSPC in errno.
    EXPECT_FALSE(f.close());
    EXPECT_EQ(errno, ENOSPC);
  }
}

TEST(Files, CloseOfAFileWrittenWholeSucceeds) {
  ScratchDir d;
  File f = File::open(d / "X", "wb");
  EXPECT_TRUE(f.write(std::string_view("abc")));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(f.error(), 0);
  EXPECT_EQ(read_bytes(d / "X"), "abc");
}

// Sets the process's umask for the scope.
class Umask {
 public:
  // umask() returns the mask it replaces, which the destructor puts back. The mask belongs to the
  // whole process, so files made by other code during the scope are affected too.
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits but keeps setuid, setgid and sticky, so the result compares directly
  // with a mode such as 0640.
  return st.st_mode & 07777;
}

TEST(Files, StagedFileTakesTheUmaskOrTheModeOfTheFileItReplaces) {
  // A new file gets 0666 without the bits of the umask: 0666 with 027 gives 0640. Over an existing
  // file the umask has no say, so 0664 stays 0664 even under 077.
  struct Case {
    mode_t umask;
    std::optional<mode_t> existing;  // the mode of the file it replaces
    mode_t expected;
  } cases[] = {
      {022, {}, 0644},   {002, {}, 0664},   {077, {}, 0600},   {027, {}, 0640},
      {002, 0600, 0600}, {077, 0664, 0664}, {022, 0660, 0660},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    if (c.existing) {
      write_bytes(d / "F", "old");
      ::chmod((d / "F").c_str(), *c.existing);
    }
    // Set after the old file is made, so that only the write under test runs with this mask.
    Umask u(c.umask);
    std::vector<std::uint8_t> data = {'n', 'e', 'w'};
    ASSERT_TRUE(write_file_atomic(d / "F", data));
    EXPECT_EQ(mode_of(d / "F"), c.expected) << std::oct << c.umask;
  }
}

TEST(Files, StagedFileTakesTheModeOfTheFileItIsMeantFor) {
  ScratchDir d;
  write_bytes(d / "MSGS.DUP", "");
  ::chmod((d / "MSGS.DUP").c_str(), 0660);
  Umask u(077);
  StagedFile f;
  // The third argument names the file whose mode is taken. MSGS.DUP.5.7 does not exist yet, and
  // the umask 077 alone would give it 0600.
  ASSERT_TRUE(f.stage(d / "MSGS.DUP.5.7", std::vector<std::uint8_t>{1}, d / "MSGS.DUP"));
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(mode_of(d / "MSGS.DUP.5.7"), 0660u);
}

TEST(Files, StagedFileIsInPlaceOnlyOnceCommitted) {
  ScratchDir d;
  write_bytes(d / "MARLVEX.CNF", "old");
  {
    StagedFile f;
    ASSERT_TRUE(f.stage(d / "MARLVEX.CNF", std::vector<std::uint8_t>{'n', 'e', 'w'}));
    // The new bytes are only in the temporary file at this point, so readers of the real name
    // still get the old ones.
    EXPECT_EQ(read_bytes(d / "MARLVEX.CNF"), "old");
  }
  EXPECT_EQ(read_bytes(d / "MARLVEX.CNF"), "old") << "never committed";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "the temporary file is gone";

  StagedFile missing;
  EXPECT_FALSE(missing.stage(d / "no/such/folder/F", std::vector<std::uint8_t>{1}));
  EXPECT_FALSE(missing.created()) << "a failure to create, not to write";
  // A commit after a failed stage() has nothing to put in place and reports failure.
  EXPECT_FALSE(missing.commit());
}

}  // namespace
}  // namespace marlvex::host
