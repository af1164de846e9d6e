#include "host/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

TEST(DosText, DecodeAndEncode) {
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
    File f = File::open(d / "log", "a");  // same file, another letter case
    f.printf("\n%s %d", "x", 5);
  }
  EXPECT_EQ(read_bytes(d / "LOG"), "\r\n\r\nline\r\nx 5");
  File b = File::open(d / "BIN", "wb");
  b.write(std::string_view("a\nb"));
  b.close();
  EXPECT_EQ(read_bytes(d / "BIN"), "a\nb");
}

TEST(Files, AtomicWriteReplacesWholeFile) {
  ScratchDir d;
  write_bytes(d / "STATE", "old contents that are longer");
  std::vector<std::uint8_t> data = {1, 2, 3};
  ASSERT_TRUE(write_file_atomic(d / "state", data));
  EXPECT_EQ(read_bytes(d / "STATE"), std::string("\x01\x02\x03", 3));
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
  ASSERT_TRUE(write_file_atomic(d / "MARLVEX.CFG", data));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "MARLVEX.CFG"));
  EXPECT_EQ(read_bytes(d / "real.cfg"), "new");
  struct stat st;
  ASSERT_EQ(::stat((d / "real.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace marlvex::host
