// The pure parts of AreaFix: the request lines, the NODE line with its
// compressed area list, and the rewritten configuration text.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "areafix/hub.h"
#include "config/address.h"
#include "config/fields.h"
#include "config/reader.h"
#include "host/file.h"
#include "netmail/areafix.h"

namespace marlvex::netmail {
namespace {

using testing::as_bytes;
using testing::kE3;

config::AreaEntry area(std::int16_t number, const char* name, std::uint16_t level = 0) {
  config::AreaEntry a;
  a.number = number;
  a.name = name;
  a.level = level;
  return a;
}

// Results are indexed by position in this table, not by area number. Against the node level 5
// passed below, HIGH at 10 lies above it and ECHO4 at 5 exactly on it, so both sides of the level
// check are covered.
const std::vector<config::AreaEntry> kAreas = {area(1, "ECHO1"), area(2, "ECHO2"),
                                               area(3, "HIGH", 10), area(4, "ECHO4", 5)};

constexpr AreafixAction N = AreafixAction::kNone;
constexpr AreafixAction A = AreafixAction::kAdd;
constexpr AreafixAction D = AreafixAction::kDrop;
constexpr AreafixAction S = AreafixAction::kSkip;

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<AreafixAction> actions;
  bool changed;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

// Ends a request line with the byte 0xE3, the line end of base text, rather than CR or LF. Text at
// the end without it does not count as a line.
std::string E(const char* line) { return std::string(line) + kE3; }

class RequestLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(RequestLinesTest, ActionsPerArea) {
  const LinesCase& c = GetParam();
  RequestLines r = read_request_lines(as_bytes(c.text), kAreas, 5);
  EXPECT_EQ(r.actions, c.actions);
  EXPECT_EQ(r.changed, c.changed);
}

// changed means that some line named an area, not that the links will differ: -HIGH yields just a
// skip and still sets it. Once an area has its action, later lines for it have no effect, so
// -ECHO1 before +ECHO1 stays a drop.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestLinesTest,
    ::testing::Values(
        LinesCase{"NameAloneAdds", E("ECHO1"), {A, N, N, N}, true},
        LinesCase{"PlusAddsMinusDrops", E("+ECHO2") + E("-ECHO1"), {D, A, N, N}, true},
        LinesCase{"LowerCaseMatches", E("echo2"), {N, A, N, N}, true},
        LinesCase{"LeadingSpaceMatchesNothing", E(" ECHO1"), {N, N, N, N}, false},
        LinesCase{"TrailingSpaceMatchesNothing", E("ECHO1 "), {N, N, N, N}, false},
        LinesCase{"PrefixOfANameMatchesNothing", E("ECHO"), {N, N, N, N}, false},
        LinesCase{"UnknownAreaIsIgnored", E("NOSUCH") + E("ECHO2"), {N, A, N, N}, true},
        LinesCase{"LastLineWithoutLineEndIsIgnored", E("ECHO1") + "ECHO2", {A, N, N, N}, true},
        LinesCase{"EmptyLinesArePassedOver", E("") + E("") + E("-ECHO2"), {N, D, N, N}, true},
        LinesCase{"FirstLineNamingAnAreaDecides", E("-ECHO1") + E("+ECHO1"), {D, N, N, N}, true},
        LinesCase{"LevelAboveTheNodesIsSkipped", E("HIGH") + E("-HIGH"), {N, N, S, N}, true},
        LinesCase{"DropAboveTheLevelIsSkippedToo", E("-HIGH"), {N, N, S, N}, true},
        LinesCase{"LevelEqualToTheNodesIsServed", E("ECHO4"), {N, N, N, A}, true},
        LinesCase{"ASignAloneNamesNothing", E("-") + E("+"), {N, N, N, N}, false},
        LinesCase{
            "ANulEndsTheText", E("ECHO1") + std::string(1, '\0') + E("ECHO2"), {A, N, N, N}, true},
        LinesCase{"EmptyText", "", {N, N, N, N}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each line goes to the first area of that name still without an action: TWIN adds area 1, then
// -TWIN finds area 1 taken and drops area 2.
TEST(RequestLines, TwoAreasOfOneNameAreTakenOneLineEach) {
  const std::vector<config::AreaEntry> areas = {area(1, "TWIN"), area(2, "TWIN")};
  std::string text = E("TWIN") + E("-TWIN");
  RequestLines r = read_request_lines(as_bytes(text), areas, 0);
  EXPECT_EQ(r.actions, (std::vector<AreafixAction>{A, D}));
}

// The password runs to the first blank and is cut to 20 characters, here A to T; a leading blank
// makes it empty. -Q is found even when it adjoins the password, but not in lower case. The mask
// is eight asterisks for the six letters of SECRET, so it does not show the length, and an empty
// password gets none.
TEST(Subject, PasswordWordQueryAndMask) {
  EXPECT_EQ(subject_password("SECRET -Q"), "SECRET");
  EXPECT_EQ(subject_password("SECRET"), "SECRET");
  EXPECT_EQ(subject_password(" SECRET"), "");
  EXPECT_EQ(subject_password("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_TRUE(is_query("SECRET -Q"));
  EXPECT_TRUE(is_query("SECRET-QUERY"));
  EXPECT_FALSE(is_query("SECRET -q"));
  EXPECT_EQ(masked_subject("SECRET -Q"), "******** -Q");
  EXPECT_EQ(masked_subject("SECRET"), "********");
  EXPECT_EQ(masked_subject(""), "");
  EXPECT_EQ(masked_subject(" -Q"), " -Q");
}

// --- The NODE line ----------------------------------------------------------

struct NodeLineCase {
  const char* name;
  std::vector<std::int16_t> numbers;  // the configured areas in table order
  const char* linked;                 // "1" linked, "0" not, per area
  config::FtnAddress address;
  const char* line;
};
void PrintTo(const NodeLineCase& c, std::ostream* os) { *os << c.name; }

class NodeLineTest : public ::testing::TestWithParam<NodeLineCase> {};

TEST_P(NodeLineTest, CompressedList) {
  const NodeLineCase& c = GetParam();
  std::vector<config::AreaEntry> areas;
  for (std::int16_t n : c.numbers) areas.push_back(area(n, "X"));
  std::vector<bool> linked;
  // One flag per area in table order, so the string must be as long as numbers.
  for (const char* b = c.linked; *b; ++b) linked.push_back(*b == '1');
  EXPECT_EQ(node_line_text(c.address, areas, linked), c.line);
}

// Zone, net, node and point. A point of 0 is left out of the text, while point 1 gives 2:280/4.1.
const config::FtnAddress kNode{2, 280, 4, 0};

// Runs are formed in table order from numbers that rise by one, passing over unlinked areas: {1,
// 2, 3, 5, 7, 8} gives 1-3,5,7-8, but {3, 1, 2} gives 3,1-2. Two blanks stand before a list, and
// one remains when there is none.
INSTANTIATE_TEST_SUITE_P(
    Lines, NodeLineTest,
    ::testing::Values(
        NodeLineCase{
            "RunsAndSingles", {1, 2, 3, 5, 7, 8}, "111111", kNode, "NODE     2:280/4  1-3,5,7-8\n"},
        NodeLineCase{
            "DroppedMiddleBreaksTheRun", {1, 2, 3, 5}, "1011", kNode, "NODE     2:280/4  1,3,5\n"},
        NodeLineCase{"NoAreaLeavesOneBlank", {1, 2}, "00", kNode, "NODE     2:280/4 \n"},
        NodeLineCase{"OneAddedToNone", {1, 2, 3, 4}, "0001", kNode, "NODE     2:280/4  4\n"},
        NodeLineCase{"RunAtTheEnd", {4, 5, 6}, "111", kNode, "NODE     2:280/4  4-6\n"},
        NodeLineCase{
            "UnlinkedAreaClosesTheRun", {1, 2, 9, 4}, "1101", kNode, "NODE     2:280/4  1-2,4\n"},
        // The run that area 9 closed goes on with 3 ("1-2-3" would not read).
        NodeLineCase{
            "RunGoesOnAfterAnUnlinkedArea", {1, 2, 9, 3}, "1101", kNode, "NODE     2:280/4  1-3\n"},
        NodeLineCase{"SingleGoesOnAfterAnUnlinkedArea",
                     {1, 9, 2, 4},
                     "1011",
                     kNode,
                     "NODE     2:280/4  1-2,4\n"},
        NodeLineCase{
            "TableOrderNotNumberOrder", {3, 1, 2}, "111", kNode, "NODE     2:280/4  3,1-2\n"},
        NodeLineCase{"PointAddress",
                     {10, 11},
                     "11",
                     config::FtnAddress{2, 280, 4, 1},
                     "NODE     2:280/4.1  10-11\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the table order, the configuration reader reads the line back
// as exactly the linked areas.
TEST(NodeLine, ReadsBackAsTheLinkedAreas) {
  const std::vector<std::vector<std::int16_t>> orders = {{1, 2, 3, 4, 5, 6, 7, 8},
                                                         {8, 7, 6, 5, 4, 3, 2, 1},
                                                         {1, 3, 2, 4, 6, 5, 8, 7},
                                                         {5, 6, 1, 7, 2, 8, 3, 4}};
  for (const auto& order : orders) {
    std::vector<config::AreaEntry> areas;
    for (std::int16_t n : order) areas.push_back(area(n, "X"));
    // Eight areas have 256 subsets, one per mask. Bit i stands for table position i, not for an
    // area number: mask 5 in the falling order links areas 8 and 6.
    for (unsigned mask = 0; mask < 256; ++mask) {
      std::vector<bool> linked;
      std::set<std::uint16_t> want;
      for (std::size_t i = 0; i < areas.size(); ++i) {
        linked.push_back((mask >> i) & 1);
        if (linked.back()) want.insert(static_cast<std::uint16_t>(areas[i].number));
      }
      std::string line = node_line_text(kNode, areas, linked);
      ASSERT_EQ(line.back(), '\n');
      line.pop_back();
      // Cuts off the keyword and one blank. list_start counts from that cut, hence the 5 added
      // again below; when it is npos there is no list, and got stays empty.
      config::AddressParse p = config::parse_address(line.substr(5), true);
      ASSERT_EQ(p.status, config::AddressStatus::kOk) << line;
      EXPECT_EQ(p.address, kNode);
      std::vector<std::uint16_t> got;
      if (p.list_start != std::string::npos) {
        ASSERT_TRUE(
            config::read_area_list(std::string_view(line).substr(5 + p.list_start), 1026, got))
            << line;
      }
      EXPECT_EQ(std::set<std::uint16_t>(got.begin(), got.end()), want) << line;
      // The set comparison hides an area listed twice; comparing the sizes brings it out.
      EXPECT_EQ(got.size(), want.size()) << line;
    }
  }
}

// The actions and the result go by table position, while links holds area numbers.
TEST(LinkedAfter, AddDropSkipAgainstTheLinks) {
  const std::vector<config::AreaEntry> areas = {area(1, "A"), area(2, "B"), area(3, "C"),
                                                area(4, "D"), area(5, "E")};
  const std::vector<std::uint16_t> links = {1, 2, 3};
  // 1 kept, 2 dropped, 3 skipped (stays linked), 4 added, 5 skipped (stays unlinked).
  EXPECT_EQ(linked_after(areas, std::vector<AreafixAction>{N, D, S, A, S}, links),
            (std::vector<bool>{true, false, true, true, false}));
}

// --- The rewritten configuration --------------------------------------------

std::string rewrite(const std::string& file, std::uint16_t config_line, config::FtnAddress address,
                    const std::string& new_line) {
  auto out = rewrite_config_text(as_bytes(file), config_line, address, new_line);
  // Turns the empty optional into a text that no expected configuration equals, so one EXPECT_EQ
  // can check either outcome.
  if (!out) return "<not found>";
  return std::string(out->begin(), out->end());
}

// Lines are counted from 0 and blank ones are not counted: ORIGIN is 0, TAG is 1 and the NODE line
// is 2. The two blanks ending before are that line's own indentation, which is kept too. After it,
// indentation and blank lines go, and each line ends in CR LF, even LAST, which had no line end.
TEST(RewriteConfig, LinesBeforeKeptByteForByteTheRestNormalised) {
  // LF line ends, a tab, blank lines and a white-space-only line before the
  // NODE line; indented lines and blank lines after it.
  const std::string before = "ORIGIN 2:280/5\n\n\t\nTAG My BBS  \r\n   \n  ";
  const std::string file = before + "node 2:280/4 1,2\n  PASSWORD X\n\n\n\tNODE_LEVEL 3\nLAST";
  EXPECT_EQ(rewrite(file, 2, kNode, "NODE     2:280/4  1-2\n"),
            before + "NODE     2:280/4  1-2\r\nPASSWORD X\r\nNODE_LEVEL 3\r\nLAST\r\n");
}

TEST(RewriteConfig, TheLineFoundIsTheOneTheReaderCounted) {
  const std::string file =
      "ORIGIN 2:280/5\r\n\r\n\r\nNODE 2:280/3 1\r\n   \r\nNODE 2:280/4 2\r\nNODE 2:280/6 3\r\n";
  config::Config cfg;
  ASSERT_TRUE(config::read_config_text(host::decode_dos_text(as_bytes(file)), cfg).ok);
  ASSERT_EQ(cfg.nodes.size(), 3u);
  // The position comes from the reader instead of a hand count. If the two counted the empty or
  // the white-space-only lines differently, the wrong line would be looked at here.
  EXPECT_EQ(rewrite(file, cfg.nodes[1].config_line, cfg.nodes[1].address, "NODE     2:280/4  9\n"),
            "ORIGIN 2:280/5\r\n\r\n\r\nNODE 2:280/3 1\r\n   \r\nNODE     2:280/4  9\r\n"
            "NODE 2:280/6 3\r\n");
}

// 0x1A is the DOS end-of-file mark; the mark itself is left out of the result as well.
TEST(RewriteConfig, TextAfterAnEndOfFileByteIsDropped) {
  const std::string file = std::string("ORIGIN 2:280/5\r\nNODE 2:280/4 1\r\nX 1\r\n\x1A") + "junk";
  EXPECT_EQ(rewrite(file, 1, kNode, "NODE     2:280/4 \n"),
            "ORIGIN 2:280/5\r\nNODE     2:280/4 \r\nX 1\r\n");
}

TEST(RewriteConfig, NothingWhenTheLineIsNotThatNodesNodeLine) {
  const std::string file = "ORIGIN 2:280/5\r\nAKA 1 2:280/4\r\nNODE 2:280/4 1\r\n";
  EXPECT_EQ(rewrite(file, 1, kNode, "NODE     2:280/4 \n"), "<not found>");  // an AKA line
  EXPECT_EQ(rewrite(file, 2, {2, 280, 9, 0}, "NODE     2:280/9 \n"), "<not found>");
  EXPECT_EQ(rewrite(file, 3, kNode, "NODE     2:280/4 \n"), "<not found>");  // past the end
  EXPECT_EQ(rewrite(file, 2, kNode, "NODE     2:280/4 \n"),
            "ORIGIN 2:280/5\r\nAKA 1 2:280/4\r\nNODE     2:280/4 \r\n");
}

// Guards against a limit on file size or line length: 20000 short lines, then one of more than
// 5000 characters. The tail already has CR LF ends and no indentation or blank lines, so
// normalising leaves it as it is and it can be compared whole.
TEST(RewriteConfig, AConfigurationOfAnySizeIsKeptWhole) {
  std::string tail;
  for (int i = 0; i < 20000; ++i) tail += "; comment line " + std::to_string(i) + "\r\n";
  tail += "; " + std::string(5000, 'x') + "\r\n";
  const std::string file = "ORIGIN 2:280/5\r\nNODE 2:280/4 1\r\n" + tail;
  ASSERT_GT(file.size(), 100000u);
  EXPECT_EQ(rewrite(file, 1, kNode, "NODE     2:280/4 \n"),
            "ORIGIN 2:280/5\r\nNODE     2:280/4 \r\n" + tail);
}

// Damaged files: line ends of every kind, NULs, end-of-file bytes anywhere.
// Whatever the bytes, the result keeps what comes before the NODE line as it
// is and never reaches past the file.
TEST(RewriteConfig, DamagedFilesKeepTheirPrefix) {
  const std::vector<std::string> pieces = {
      "NODE 2:280/4", "node\t2:280/4 1-3",  "NODE 2:280/5", "\r\n", "\n", "\r", " ", "\t",
      "\x1A",         std::string(1, '\0'), ";x",           "\xE3"};
  std::uint32_t seed = 12345;
  // The fixed seed gives the same files in each run. The shift drops the lowest bits, which repeat
  // after very few steps in a generator of this kind and would make the remainders below too
  // regular.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  int rewritten = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string file;
    for (std::uint32_t n = next() % 16; n > 0; --n) file += pieces[next() % pieces.size()];
    // Positions 0 to 3 often miss a NODE line of kNode; an empty result is then a valid answer and
    // the round is passed over.
    const std::uint16_t line = static_cast<std::uint16_t>(next() % 4);
    auto out = rewrite_config_text(as_bytes(file), line, kNode, "NODE     2:280/4 \n");
    if (!out) continue;
    ++rewritten;
    const std::string got(out->begin(), out->end());
    // No piece spells the keyword with five blanks after it, so the first match is the line put
    // in, and at is the length of the prefix kept.
    const std::size_t at = got.find("NODE     2:280/4 \r\n");
    ASSERT_NE(at, std::string::npos) << ::testing::PrintToString(file);
    EXPECT_EQ(got.substr(0, at), file.substr(0, at)) << ::testing::PrintToString(file);
  }
  // Keeps the test from passing emptily: if nearly all rounds were passed over, the checks above
  // would hardly run.
  EXPECT_GT(rewritten, 100);
}

}  // namespace
}  // namespace marlvex::netmail
