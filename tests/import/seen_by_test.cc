// Cutting SEEN-BY and PATH lines off an echomail text and the PATH check.
#include "import/seen_by.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marlvex::import {
namespace {

std::vector<std::uint8_t> buffer_of(const std::string& text) {
  std::vector<std::uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

std::string text_at(const std::vector<std::uint8_t>& b, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < b.size() && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

TEST(CutSeenByPath, CutsTheFirstLinesAndKeepsTheirContentsBehind) {
  struct Case {
    std::string text;
    std::string kept;
    std::string seen_by;  // from the reference to the next NUL; "-" = none
    std::string path;
  } cases[] = {
      {"Hello\rSEEN-BY: 100/1 2\r\x01PATH: 100/1\r", "Hello\r", " 100/1 2", " 100/1\r"},
      {"Hi\r\nSEEN-BY: 1/2\r\n\x01PATH: 1/2\r\n", "Hi\r\n", " 1/2", " 1/2\r\n"},
      {"A\rSEEN-BY: 1/2\rSEEN-BY: 1/3\r\x01PATH: 1/2\r\x01PATH: 1/4\r", "A\r", " 1/2\rSEEN-BY: 1/3",
       " 1/2\r\x01PATH: 1/4\r"},
      {"Hi\r\x01PATH: 1/1\r", "Hi", "-", " 1/1\r"},
      {"Hi\rSEEN-BY: 5/5", "Hi\r", " 5/5", "-"},
      {"no lines\rxSEEN-BY: 1/1\r\x01PATHX", "no lines\rxSEEN-BY: 1/1\r\x01PATHX", "-", "-"},
      {"SEEN-BY: 1/1\r", "SEEN-BY: 1/1\r", "-", "-"},  // only after a line end
      {"Hi\r\nSEEN-BY", "Hi\r\nSEEN-BY", "-", "-"},    // cut short
  };
  for (const auto& c : cases) {
    auto b = buffer_of(c.text);
    SeenByPathRefs refs;
    std::size_t n = cut_seen_by_path(b, c.text.size(), refs);
    EXPECT_EQ(std::string(b.begin(), b.begin() + n), c.kept) << c.text;
    EXPECT_EQ(b[n], 0) << c.text;
    EXPECT_EQ(refs.seen_by == kNoReference ? "-" : text_at(b, refs.seen_by), c.seen_by) << c.text;
    EXPECT_EQ(refs.path == kNoReference ? "-" : text_at(b, refs.path), c.path) << c.text;
  }
}

TEST(CheckPath, MainAddressInThePath) {
  config::FtnAddress main{2, 100, 9, 0};
  struct Case {
    std::string text;
    int result;  // 1: not in the PATH
  } cases[] = {
      {"x\r\x01PATH: 100/1 9\r", 0},
      {"x\r\x01PATH: 100/9\r", 0},
      {"x\r\x01PATH: 100/1\r", 1},
      {"x\r\x01PATH: 100/1\r\x01PATH: 100/9\r", 0},
      {"x\r\n\x01PATH: 100/1\r\n\x01PATH: 9\r\n", 0},  // the net carries over
      {"x\r\x01PATH: 101/9\r", 1},
      {"x\r\x01PATH: 100/19 90\r", 1},
      {"x\r\x01PATH: 101/7\r", 1},  // an AKA is not the main address
      // A point of ours names itself, not us; nor is it another node.
      {"x\r\x01PATH: 100/9.5\r", 1},
      {"x\r\x01PATH: 100/9.5 9\r", 0},
      {"x\r\x01PATH: 100/0.9\r", 1},
      {"x\r\x01PATH: 100/1 99999999999999999999 9", 0},
      {"x\rSEEN-BY: 100/9\r", 1},  // SEEN-BY does not count
      {"x", 1},
  };
  for (const auto& c : cases) {
    auto b = buffer_of(c.text);
    SeenByPathRefs refs;
    cut_seen_by_path(b, c.text.size(), refs);
    EXPECT_EQ(check_path(main, b, refs), c.result) << c.text;
  }
}

TEST(CheckPath, EntriesAsWritten) {
  struct Case {
    std::string path;  // the content after "PATH:"
    std::vector<PathEntry> entries;
  } cases[] = {
      {" 100/1 2 3", {{"100", "1"}, {"100", "2"}, {"100", "3"}}},
      {" 100/1  2", {{"100", "1"}, {"100", ""}, {"100", "2"}}},  // a blank ends an empty entry
      {" 100/1 101/2\r\x01PATH: 3\r", {{"100", "1"}, {"101", "2"}, {"101", "3"}}},
      {" 1/2\r\n\r", {{"1", "2"}}},  // a CR followed by another CR two on does not end it
      {" 1/2\r\r", {{"1", "2"}}},
      // Some points write their own entry: it keeps its point.
      {" 280/1.5 1", {{"280", "1", "5"}, {"280", "1"}}},
      {" 280/1.5\r", {{"280", "1", "5"}}},
  };
  for (const auto& c : cases) {
    auto b = buffer_of(c.path);
    EXPECT_EQ(read_path_entries(b, 0), c.entries) << c.path;
  }
}

}  // namespace
}  // namespace marlvex::import
