#include "config/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlvex::config {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  LineReader reader(text);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(line)) lines.emplace_back(line);
  return lines;
}

struct LinesCase {
  std::string text;
  std::vector<std::string> lines;
};

TEST(LineReader, Table) {
  const LinesCase cases[] = {
      {"", {}},
      {"A x", {"A x"}},
      {"A x\n", {"A x"}},
      {"A x\nB y\n", {"A x", "B y"}},
      // Empty and white-space-only lines are not lines.
      {"A\n\n\n\nB\n", {"A", "B"}},
      {"A\n  \t \n\tB\n", {"A", "B"}},
      // Leading white space is kept on the first line only.
      {"  A x\n  B y", {"  A x", "B y"}},
      {" \nB", {" ", "B"}},
      // A text that starts with an empty line has no lines at all.
      {"\nA x\n", {}},
      {"\n", {}},
      // Trailing blanks stay; a lone CR is part of a line, or white space at its start.
      {"A x  \n", {"A x  "}},
      {"A\rB\n\r\rC\r\n", {"A\rB", "C\r"}},
      {"\r\nA", {"\r", "A"}},
      // Vertical tab and form feed count as white space between lines.
      {"A\n\v\fB", {"A", "B"}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(lines_of(c.text), c.lines);
  }
}

TEST(LineReader, NulBytesStayInTheLine) {
  std::string text("A\0B\nC", 5);
  std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("A\0B", 3));
  EXPECT_EQ(lines[1], "C");
}

TEST(LineReader, PositionIsTheStartOfTheNextLine) {
  std::string text = "A x\n\n  B y\nC";
  LineReader reader(text);
  std::string_view line;
  EXPECT_EQ(reader.position(), 0u);
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(reader.position(), 7u);
  EXPECT_EQ(text.substr(reader.position(), 3), "B y");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(static_cast<std::size_t>(line.data() - text.data()), 7u);
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "C");
  EXPECT_FALSE(reader.next(line));
  EXPECT_EQ(reader.position(), text.size());
}

}  // namespace
}  // namespace marlvex::config
