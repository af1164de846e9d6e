#include "export/seen_by.h"

#include <gtest/gtest.h>

namespace marlvex::export_ {
namespace {

TEST(SeenByText, SortedWithNetsWrittenOnce) {
  struct Case {
    std::vector<SeenByEntry> entries;
    std::string text;
  } cases[] = {
      // Nodes 280/2, 281/5, 105/42, the main address 280/1 and the AKA 280/10.
      {{{280, 2}, {281, 5}, {105, 42}, {280, 1}, {280, 10}}, "105/42 280/1 2 10 281/5"},
      {{{280, 1}}, "280/1"},
      {{{280, 1}, {280, 1}}, "280/1 1"},                    // equal entries all stay
      {{{280, 100}, {280, 20}, {280, 3}}, "280/3 20 100"},  // numbers, not texts
      {{{1000, 1}, {999, 1}, {5000, 1}}, "999/1 1000/1 5000/1"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(build_seen_by_text(c.entries), c.text);
}

// Splits the text at its breaks; every later line must start with "SEEN-BY:".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

TEST(SeenByText, LinesBreakAfterTheyPass62Characters) {
  for (int count : {10, 13, 14, 15, 30, 31}) {
    std::vector<SeenByEntry> entries;
    for (int i = 0; i < count; ++i)
      entries.push_back({static_cast<std::int16_t>(100 + i), static_cast<std::int16_t>(i)});
    std::string text = build_seen_by_text(entries);
    auto lines = lines_of(text);
    std::size_t written = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (i > 0) {
        ASSERT_EQ(line.rfind("SEEN-BY:", 0), 0u) << text;
        // A new line starts with a whole entry: its net is written again.
        EXPECT_NE(line.find('/'), std::string::npos);
      }
      std::size_t last_space = line.rfind(' ');
      if (i + 1 < lines.size()) {
        // Broken only once past 62, and not before: without its last entry the line fit.
        EXPECT_GT(line.size(), 62u) << text;
        EXPECT_LE(last_space, 62u) << text;
      } else {
        EXPECT_FALSE(line.empty() || line == "SEEN-BY:") << text;  // no break after the last
      }
      for (char c : line) written += c == '/';
    }
    EXPECT_EQ(written, static_cast<std::size_t>(count));
  }
}

TEST(SeenByText, NetIsWrittenAgainAfterABreak) {
  std::vector<SeenByEntry> entries;
  for (int i = 1; i <= 40; ++i) entries.push_back({280, static_cast<std::int16_t>(i * 100)});
  std::string text = build_seen_by_text(entries);
  EXPECT_EQ(text.substr(0, 15), "280/100 200 300");
  auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "280/100 200 300 400 500 600 700 800 900 1000 1100 1200 1300 1400");
  EXPECT_EQ(lines[1].substr(0, 22), "SEEN-BY: 280/1500 1600");
}

}  // namespace
}  // namespace marlvex::export_
