// Garbled, binary and oversized configuration texts: the reader must answer
// with a result (never crash, never read or write out of bounds; the ASan
// build checks the latter) and its tables must keep their limits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "config/reader.h"
#include "host/path.h"

namespace marlvex::config {
namespace {

// Reads the text into a fresh Config and holds the outcome to one of two shapes: a failure that
// carries a message and no warnings, after which cfg is not looked at, or a success whose tables
// all keep their limits. Callers need not know which to expect.
void check_invariants(const std::string& text) {
  Config cfg;
  ReadResult r = read_config_text(text, cfg);
  if (!r.ok) {
    EXPECT_FALSE(r.error.text.empty());
    EXPECT_GE(r.error.line, 0);
    EXPECT_TRUE(r.warnings.empty());
    return;
  }
  // The table holds two entries more than area_count. This has to be an ASSERT, which leaves the
  // function: the last loop indexes areas by area_count and would run past a shorter table.
  ASSERT_EQ(cfg.areas.size(), static_cast<std::size_t>(cfg.area_count) + 2);
  EXPECT_LE(cfg.area_count, kMaxAreas);
  EXPECT_LE(cfg.node_count(), kMaxNodes);
  EXPECT_LE(cfg.aka_count(), kMaxAkas);
  EXPECT_LE(cfg.tag.size(), 64u);
  EXPECT_LE(cfg.domain.size(), 20u);
  EXPECT_LE(cfg.sysop.size(), 29u);
  for (const std::string* d : {&cfg.net_mail, &cfg.lost_mail, &cfg.mail, &cfg.work, &cfg.file}) {
    EXPECT_LE(d->size(), 65u);
    // back() on an empty string is undefined, so a folder left empty is skipped; the limit of 65
    // counts the closing separator.
    if (!d->empty()) {
      EXPECT_EQ(d->back(), host::separator_of(*d));
    }
  }
  for (const NodeEntry& n : cfg.nodes) {
    EXPECT_LE(n.area_list.size(), 1026u);
    EXPECT_EQ(n.area_count, n.area_list.size());
    EXPECT_LE(n.sysop_name.size(), 29u);
    EXPECT_EQ(n.sysop_name_length, n.sysop_name.size());
    EXPECT_LE(n.password.size(), 20u);
    EXPECT_LE(n.use_aka, 9);
  }
  for (const AkaEntry& a : cfg.akas) {
    EXPECT_LE(a.number, 9);
    EXPECT_LE(a.origin_text.size(), 79u);
    EXPECT_LE(a.domain.size(), 20u);
  }
  for (int i = 0; i < cfg.area_count; ++i) {
    EXPECT_LE(cfg.areas[i].name.size(), 20u);
    EXPECT_FALSE(cfg.areas[i].base_dir.empty());
    EXPECT_LE(cfg.areas[i].base_dir.size(), 64u);
    EXPECT_LE(cfg.areas[i].base_file.size(), 12u);
  }
}

TEST(Robustness, RandomBytes) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 300; ++round) {
    // Length 0 is in the range, so an empty text can come up too.
    std::string text(std::uniform_int_distribution<std::size_t>(0, 3000)(rng), '\0');
    for (char& c : text) c = static_cast<char>(rng() & 0xFF);
    SCOPED_TRACE(round);
    check_invariants(text);
  }
}

// Random texts made of keywords and the characters the field readers look
// at, so that most lines get past the keyword into the value readers.
TEST(Robustness, RandomConfigLikeTexts) {
  static const char* const kPieces[] = {
      "ORIGIN ",     "NODE ",       "AKA ",       "AREA ",       "TAG ",
      "SYSOP ",      "PASSWORD ",   "COMPRESS ",  "FLOW_TYPE ",  "USE_AKA ",
      "AKA_TAG ",    "AKA_DOMAIN ", "AREA_MSGS ", "AREA_LEVEL ", "NODE_LEVEL ",
      "DUPE_CHECK ", "MAX_MSGS ",   "NET_MAIL ",  "WORK ",       "INTERFACE ",
      "NETWORK ",    "ON",          "ZIP",        "DUPE",        "2:280/5",
      "280/5.1",     "1,3,5-7",     "-",          ",",           ":",
      "/",           ".",           " ",          "\t",          "\n",
      "\r",          ";",           "0",          "7",           "99999",
      "123456",      "1-65535",     "\xFF",       "\x80",        "" /* a NUL byte */,
      "x",
  };
  std::mt19937 rng(7);
  // Both bounds are inclusive, hence the minus one.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds open with a valid ORIGIN line, even ones start straight with random pieces.
    std::string text = round % 2 ? "ORIGIN 2:280/5\n" : "";
    std::size_t n = std::uniform_int_distribution<std::size_t>(0, 200)(rng);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t k = piece(rng);
      // Appending a char pointer stops at the first NUL, so no piece can carry that byte itself;
      // it is pushed by hand.
      if (std::string_view(kPieces[k]).empty())
        text.push_back('\0');
      else
        text += kPieces[k];
    }
    SCOPED_TRACE(testing::PrintToString(text));
    check_invariants(text);
  }
}

TEST(Robustness, VeryLongLines) {
  for (std::size_t len : {1024u, 1025u, 4096u, 1u << 20}) {
    for (const char* head : {"TAG ", "NODE 1/1 ", "AREA 1 N ", ";", "X", " "}) {
      std::string line = std::string(head) + std::string(len, '7');
      SCOPED_TRACE(std::string(head) + std::to_string(len));
      Config cfg;
      ReadResult r = read_config_text("ORIGIN 1/1\n" + line.substr(0, len) + "\n", cfg);
      if (len > 1024 && head[0] != ' ') {  // a later line loses its leading blank
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.line, 2);
        EXPECT_EQ(r.error.text, "line to long, max is 1024 characters!");
      }
      // Here the line goes in uncut, as the first and only one, with no newline at its end.
      check_invariants(line);
    }
  }
}

TEST(Robustness, ManyLines) {
  std::string text = "ORIGIN 1/1\n";
  // Every third round adds three blank lines, so the text has 1 + 100002 + 66666 = 166669 lines,
  // more than 16 bits can count.
  for (int i = 0; i < 100000; ++i) text += (i % 3 == 0) ? "\n\n   \t\n" : "NODE_LEVEL 12\n";
  Config cfg;
  EXPECT_TRUE(read_config_text(text, cfg).ok);
  // Whether this text is accepted is left open; only the invariants must hold.
  check_invariants(text + "AREA 1 A P\n" + std::string(100000, '\n') + "DUPE_CHECK 99999\n");
}

}  // namespace
}  // namespace marlvex::config
