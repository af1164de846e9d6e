// SEEN-BY and PATH entries: reading them from a message text, ordering them,
// and building the lines of the forwarded copies again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/seen_by.h"

namespace marlvex::import {
namespace {

using Entries = std::vector<PathEntry>;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(SeenByEntries, ReadAsWritten) {
  struct Case {
    std::string content;  // what follows "SEEN-BY:"
    Entries entries;
  } cases[] = {
      {" 100/1 2 3", {{"100", "1"}, {"100", "2"}, {"100", "3"}}},
      {" 100/1 101/2 3\r", {{"100", "1"}, {"101", "2"}, {"101", "3"}}},
      // A following SEEN-BY line, with CR or CR LF; the net carries over.
      {" 100/1\rSEEN-BY: 2 101/3", {{"100", "1"}, {"100", "2"}, {"101", "3"}}},
      {" 100/1\r\nSEEN-BY: 101/3\r\n", {{"100", "1"}, {"101", "3"}}},
      // A blank or CR without digits ends the reading: here a double blank.
      {" 100/1  2", {{"100", "1"}}},
      {" 100/1 \rSEEN-BY: 101/3", {{"100", "1"}}},
      // A "." after the node starts a point's own entry, which stays a point.
      {" 100/1.5 2 3.0", {{"100", "1", "5"}, {"100", "2"}, {"100", "3", "0"}}},
      {" 100/.5 7", {{"100", "5"}, {"100", "7"}}},  // no node digits: no point
      // Other bytes are ignored, even inside an entry.
      {" 100/1:5 2x3", {{"100", "15"}, {"100", "23"}}},
      // An entry before any net keeps an empty net.
      {" 5 6/7", {{"", "5"}, {"6", "7"}}},
      // The byte right after the ":" is skipped whatever it is.
      {"7100/1", {{"100", "1"}}},
      {"", {}},
      {" ", {}},
      // A part keeps 15 digits, leading zeros giving way first.
      {" 123456789012345678901234567890/0042", {{"123456789012345", "0042"}}},
      {" 00000000000000000000100/7", {{"000000000000100", "7"}}},
  };
  for (const auto& c : cases) {
    auto b = bytes_of("SEEN-BY:" + c.content);
    EXPECT_EQ(read_seen_by_entries(b, 8), c.entries) << c.content;
  }
}

TEST(SeenByEntries, StopAtTheNulAndAtTheEndOfTheBuffer) {
  // The PATH line's CR became the NUL that ends the SEEN-BY content; what
  // stands behind it is not read.
  auto b = bytes_of(std::string(" 100/1 2\0 101/5", 15));
  EXPECT_EQ(read_seen_by_entries(b, 0), (Entries{{"100", "1"}, {"100", "2"}}));
  // An "S" just before the end skips past it without reading beyond.
  auto s = bytes_of(" 100/1 S");
  EXPECT_EQ(read_seen_by_entries(s, 0), (Entries{{"100", "1"}}));
  EXPECT_EQ(read_seen_by_entries(s, kNoReference), Entries{});
  EXPECT_EQ(read_seen_by_entries(s, s.size()), Entries{});
}

TEST(CompareEntries, NetThenNodeAsNumbers) {
  struct Case {
    PathEntry a, b;
    int order;
  } cases[] = {
      {{"100", "2"}, {"100", "10"}, -1},   // numbers, not texts
      {{"99", "500"}, {"100", "1"}, -1},   // the net first
      {{"100", "1"}, {"0100", "001"}, 0},  // leading zeros aside
      {{"", "3"}, {"0", "3"}, 0},          // an empty part counts as 0
      {{"101", "7"}, {"101", "6"}, 1},
      {{"99999999999999999999", "1"}, {"99999999999999999998", "9"}, 1},
      {{"65536", "0"}, {"65535", "65535"}, 1},
      {{"100", "1"}, {"100", "1", "5"}, -1},  // a point after its boss
      {{"100", "1", "5"}, {"100", "1", "12"}, -1},
      {{"100", "1", "5"}, {"100", "2"}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_entries(c.a, c.b), c.order) << c.a.net << "/" << c.a.node;
    EXPECT_EQ(compare_entries(c.b, c.a), -c.order) << c.a.net << "/" << c.a.node;
  }
}

// The order the merge of the forwarded copies had: a stable sort with
// compare_entries on the entries as read.
Entries stable_by_compare(Entries e) {
  std::stable_sort(e.begin(), e.end(), [](const PathEntry& a, const PathEntry& b) {
    return compare_entries(a, b) < 0;
  });
  return e;
}

TEST(SortedEntryText, TheStableOrderOfCompareEntries) {
  // SEEN-BY contents as they come in: the entries read, then sorted both ways.
  // Entries equal as numbers but written differently show that their order
  // is kept.
  const std::string cases[] = {
      "",
      " 280/5",
      " 280/5 4 3 2 1",
      " 280/1 2 3 281/1 2",                          // sorted already
      " 281/2 280/9 281/1 280/1 5000/1 1/65535",     // unsorted nets
      " 280/5 5 05 005 280/5 0280/5 281/1 0281/1",   // duplicates as numbers
      " 280/1.5 1 1.0 1.00 1.12 1.2 281/1.1 280/1",  // points after their boss
      " 2:280/5 1:280/5 2:280/4.1 3:100/1 280/5",    // 3D and 4D forms: zones read into the net
      " 2:280/5.0@fidonet 2:280/5 280/5.0",          // a domain's letters are ignored
      " 5 6/7 3 0/3",                                // an entry before any net
      " 280/5\rSEEN-BY: 4 281/9\r\nSEEN-BY: 281/1 280/3",  // wrapped lines
      " 123456789012345678901234567890/3 999999999999999/2 999999999999999/1",
      " 000000000000000000000000100/7 100/07 100/7",
  };
  for (const std::string& content : cases) {
    std::string text = "SEEN-BY:" + content;
    auto b = bytes_of(text);
    Entries read = read_seen_by_entries(b, 8);
    // The links and AKA added behind the received entries, as the merge does.
    for (const char* n : {"4", "280", "1"}) read.push_back({"280", n});
    read.push_back({"2", "280"});
    EXPECT_EQ(sorted_entry_text(read, kSeenByContinuation),
              build_entry_text(stable_by_compare(read), kSeenByContinuation))
        << content;
  }
}

TEST(SortedEntryText, LongPartsAndManyEqualEntries) {
  // Parts of more than 19 digits, which no 64-bit number holds, among short ones.
  Entries longs = {{"99999999999999999999", "1"},
                   {"5", "1"},
                   {"099999999999999999998", "9"},
                   {"99999999999999999999", "01"},
                   {"", "3"},
                   {"0", "3"},
                   {"18446744073709551616", "0"},
                   {"18446744073709551615", "0"}};
  EXPECT_EQ(sorted_entry_text(longs, kPathContinuation),
            build_entry_text(stable_by_compare(longs), kPathContinuation));

  // Thousands of entries from a small range of numbers in a scrambled order,
  // each number written in several ways: all equal ones keep their order.
  Entries many;
  unsigned seed = 12345;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 8;
    std::string net = std::to_string(r % 7);
    std::string node = std::to_string((r / 7) % 11);
    if (r % 3 == 0) node = "0" + node;
    std::string point = (r / 77) % 4 == 0 ? std::to_string((r / 308) % 3) : "";
    many.push_back({net, node, point});
  }
  EXPECT_EQ(sorted_entry_text(many, kSeenByContinuation),
            build_entry_text(stable_by_compare(many), kSeenByContinuation));
}

TEST(DigitsName, NumbersOfSixteenBits) {
  EXPECT_TRUE(digits_name("100", 100));
  EXPECT_TRUE(digits_name("000100", 100));
  EXPECT_FALSE(digits_name("", 0));
  EXPECT_FALSE(digits_name("65636", 100));  // not cut to 16 bits
  EXPECT_FALSE(digits_name("99999999999999999999", 65535));
}

Entries node_range(const std::string& net, int from, int to) {
  Entries e;
  for (int i = from; i <= to; ++i) e.push_back({net, std::to_string(i)});
  return e;
}

TEST(BuildEntryText, NetsWrittenOnceAndLinesBrokenPast62) {
  struct Case {
    Entries entries;
    std::string_view continuation;
    std::string text;
  } cases[] = {
      {{{"100", "1"}, {"100", "2"}, {"101", "7"}, {"101", "8"}},
       kSeenByContinuation,
       "100/1 2 101/7 8"},
      {{{"100", "1"}, {"100", "9"}}, kPathContinuation, "100/1 9"},
      // A point's entry keeps its point.
      {{{"280", "1", "5"}, {"280", "1"}, {"281", "2", "7"}},
       kPathContinuation,
       "280/1.5 1 281/2.7"},
      // The net is compared as written.
      {{{"100", "1"}, {"0100", "2"}}, kSeenByContinuation, "100/1 0100/2"},
      {{}, kSeenByContinuation, ""},
      // 11 + 6 * 9 = 65 characters after 10010: the line breaks. The second
      // line counts its keyword: 20 + 6 * 8 = 68 after 10019.
      {node_range("10000", 10001, 10021), kSeenByContinuation,
       "10000/10001 10002 10003 10004 10005 10006 10007 10008 10009 10010"
       "\r\nSEEN-BY: 10000/10011 10012 10013 10014 10015 10016 10017 10018 10019"
       "\r\nSEEN-BY: 10000/10020 10021"},
      // No keyword after the last entry, however long the line.
      {node_range("10000", 10001, 10010), kSeenByContinuation,
       "10000/10001 10002 10003 10004 10005 10006 10007 10008 10009 10010"},
      {node_range("10000", 10001, 10011), kPathContinuation,
       "10000/10001 10002 10003 10004 10005 10006 10007 10008 10009 10010"
       "\r\n\x01PATH: 10000/10011"},
      // Exactly 62 characters do not break.
      {node_range("10000", 10001, 10009), kSeenByContinuation,
       "10000/10001 10002 10003 10004 10005 10006 10007 10008 10009"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_entry_text(c.entries, c.continuation), c.text);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  lines.push_back(text.substr(start));
  return lines;
}

TEST(BuildEntryText, ThousandsOfEntriesReadBackWhole) {
  // Many nets with few nodes each, so that lines break in every position.
  Entries entries;
  for (int net = 1; net <= 3000; ++net)
    for (int node = 1; node <= 1 + net % 4; ++node)
      entries.push_back({std::to_string(net * 7), std::to_string(node * 1001)});
  std::string text = build_entry_text(entries, kSeenByContinuation);

  auto lines = lines_of("SEEN-BY: " + text);
  ASSERT_GT(lines.size(), 100u);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("SEEN-BY: ", 0), 0u) << line;
    // Every line starts with a full net/node and ends after the entry that
    // took it past 62 characters (at most 12 more).
    EXPECT_NE(line.find('/'), std::string::npos);
    EXPECT_LT(line.find('/'), line.find(' ', 9)) << line;
    EXPECT_LE(line.size(), 9u + 62u + 12u) << line;
  }
  std::string content = " " + text;
  std::vector<std::uint8_t> b(content.begin(), content.end());
  // Read back, the nets written once stand for every node after them.
  Entries back = read_seen_by_entries(b, 0);
  ASSERT_EQ(back.size(), entries.size());
  EXPECT_EQ(back, entries);
}

}  // namespace
}  // namespace marlvex::import
