/*
 * Pins down the parsers for single configuration values: text, directories, numbers, single
 * digits, words and area lists. The number, digit and list rules sit in tables, run in a loop
 * whose trace shows the failing input. A rejected value comes back as an empty optional, or as
 * false for an area list, while text without leading digits can still count as 0.
 */
#include "config/fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace marlvex::config {
namespace {

TEST(DecimalValue, LeadingDigitsAsSixteenBitWord) {
  EXPECT_EQ(decimal_value(""), 0);
  EXPECT_EQ(decimal_value("x1"), 0);
  EXPECT_EQ(decimal_value("-5"), 0);
  EXPECT_EQ(decimal_value("38x"), 38);
  EXPECT_EQ(decimal_value("65535"), 65535);
  EXPECT_EQ(decimal_value("65536"), 0);
  // The value wraps at 16 bits: 99999 - 65536 = 34463.
  EXPECT_EQ(decimal_value("99999"), 34463);
}

TEST(ReadText, CutAfterNKeepingBlanksAndCase) {
  EXPECT_EQ(read_text("  My BBS ; comment ", 64), "My BBS ; comment ");
  EXPECT_EQ(read_text("\tabcdef", 3), "abc");
  EXPECT_EQ(read_text("", 5), "");
}

TEST(ReadDirectory, SixtyFourCharactersAndABackslash) {
  std::string d64(64, 'd');
  EXPECT_EQ(read_directory("C:\\PCB"), "C:\\PCB\\");
  EXPECT_EQ(read_directory("C:\\PCB\\"), "C:\\PCB\\\\");
  EXPECT_EQ(read_directory(d64), d64 + "\\");
  EXPECT_EQ(read_directory(d64 + "X"), d64 + "\\");
  EXPECT_EQ(read_directory("  "), "\\");
}

struct NumberCase {
  std::string text;
  // Shared by the number and digit tables; nullopt means the text must be rejected, which is
  // different from an accepted 0.
  std::optional<std::uint16_t> value;
};

TEST(ReadNumber, Table) {
  // The limit is four characters up to the first blank, whatever they are: 00200 fails on length
  // although its value fits, and a tab counts, so "12\t5" passes and "12\t45" does not.
  const NumberCase cases[] = {
      {"9999", 9999},
      {"0", 0},
      {" 200", 200},
      {"200 rest", 200},
      {"", 0},
      {"12ab", 12},
      {"abcd", 0},
      {"10000", std::nullopt},
      {"00200", std::nullopt},
      {"abcde", std::nullopt},
      {"12\t5", 12},
      {"12\t45", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_number(c.text), c.value);
  }
}

TEST(ReadDigit, Table) {
  const NumberCase cases[] = {
      {"0", 0},
      {"7", 7},
      {" 3 2:280/5", 3},
      {"x", 0},
      {"", 0},
      {"  ", 0},
      {"10", std::nullopt},
      {"2:280/5", std::nullopt},
      {"3\t", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::uint8_t> d = read_digit(c.text);
    // The digit is a std::uint8_t and the table holds std::uint16_t, so presence and value are
    // compared separately.
    EXPECT_EQ(d.has_value(), c.value.has_value());
    if (d && c.value) {
      EXPECT_EQ(*d, *c.value);
    }
  }
  std::string_view rest;
  ASSERT_TRUE(read_digit(" 3 2:280/5", &rest));
  EXPECT_EQ(rest, " 2:280/5");
}

TEST(ReadWord, UpperCaseUpToTheFirstBlank) {
  EXPECT_EQ(read_word(" arj ;x"), "ARJ");
  EXPECT_EQ(read_word("Arj;x"), "ARJ;X");
  EXPECT_EQ(read_word("\tzip\trest"), "ZIP\tREST");
  EXPECT_EQ(read_word(""), "");
}

struct ListCase {
  std::string text;
  bool ok;
  std::vector<std::uint16_t> numbers;  // what was read (before the fault)
};

TEST(ReadAreaList, Table) {
  const ListCase cases[] = {
      {" 1,3,5-7", true, {1, 3, 5, 6, 7}},
      {"", true, {}},
      {" ,\t, ", true, {}},
      {"10 \t2,,3", true, {10, 2, 3}},
      {"5-3", true, {5}},
      {"5-5", true, {5}},
      {"3 -5", true, {3, 4, 5}},
      {"1-3,2", true, {1, 2, 3, 2}},
      {"12345", true, {12345}},
      {"99999", true, {34463}},
      {"7-", true, {7}},
      {"-3", false, {}},
      {"1x", false, {}},
      {"x", false, {}},
      {"123456", false, {}},
      {"1-3-5", false, {}},
      {"1-3x", false, {}},
      {"1--3", false, {}},
      {"1\t2", false, {}},
      {"4,5-123456", false, {4, 5}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint16_t> out;
    EXPECT_EQ(read_area_list(c.text, 1026, out), c.ok);
    // After a fault the contents of the list are not compared.
    if (c.ok) {
      EXPECT_EQ(out, c.numbers);
    }
  }
}

TEST(ReadAreaList, StopsAtTheCapAndIgnoresTheRest) {
  std::vector<std::uint16_t> out;
  EXPECT_TRUE(read_area_list("1-65535 garbage-x", 1026, out));
  // The range fills the list with 1 to 1026, and the text after it is then not parsed, so
  // "garbage-x" causes no fault.
  ASSERT_EQ(out.size(), 1026u);
  EXPECT_EQ(out.front(), 1);
  EXPECT_EQ(out.back(), 1026);

  out.clear();
  EXPECT_TRUE(read_area_list("1,2,3 x", 3, out));
  EXPECT_EQ(out, (std::vector<std::uint16_t>{1, 2, 3}));

  out.clear();
  EXPECT_TRUE(read_area_list("65534-65535", 1026, out));  // no wrap past 65535
  EXPECT_EQ(out, (std::vector<std::uint16_t>{65534, 65535}));
}

}  // namespace
}  // namespace marlvex::config
