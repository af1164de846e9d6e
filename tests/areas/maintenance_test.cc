/*
 * Checks the area maintenance commands and the statistics report on configurations built in
 * memory. Most tests start from two_areas, change a few fields of the Run it returns and compare
 * the complete text, which for the listing and the statistics is captured from stdout and for the
 * report is returned as a string. Column widths and blanks are thus part of what is checked. Each
 * test gets its own Run, so the order of the tests does not matter.
 */
#include "areas/maintenance.h"

#include <gtest/gtest.h>

#include "areas/report.h"

namespace marlvex::areas {
namespace {

frame::Run two_areas() {
  frame::Run run;
  for (auto [num, name] : {std::pair{1, "ECHO1"}, std::pair{2, "ECHO2"}}) {
    config::AreaEntry a;
    a.number = static_cast<std::int16_t>(num);
    a.name = name;
    run.cfg.areas.push_back(a);
  }
  // Counts just the numbered areas, although the vector ends up with four entries: NET_MAIL and
  // LOST_MAIL follow the counted ones, in that order, and keep the default number, listed as 0.
  run.cfg.area_count = 2;
  config::AreaEntry net, lost;
  net.name = "NET_MAIL";
  lost.name = "LOST_MAIL";
  run.cfg.areas.push_back(net);
  run.cfg.areas.push_back(lost);
  return run;
}

TEST(SetLastRead, RequestedValue) {
  // A plain number is capped at high (900 gives 500), and a negative one counts back from current
  // (500 - 10 = 490) but stops at 0. Text is read as far as its digits go, so 12X gives 12 and ABC
  // gives 0. The last value does not fit in 32 bits and must still end at 0.
  struct Case {
    const char* number;
    std::int32_t high, current, expected;
  } cases[] = {
      {"TOP", 500, 10, 500}, {"900", 500, 10, 500}, {"250", 500, 10, 250},
      {"-10", 500, 500, 490}, {"-600", 500, 500, 0}, {"ABC", 500, 7, 0},
      {"0", 500, 7, 0},      {"12X", 500, 7, 12},  {"-99999999999", 500, 7, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requested_last_read(c.number, c.high, c.current), c.expected) << c.number;
}

TEST(ListAreas, AllShowsPseudoAreasAndTypes) {
  frame::Run run = two_areas();
  run.cfg.areas[1].base_mode = config::BaseMode::kNoBase;
  // The listing shows one less than the export pointer, so 43 appears as 42 and the areas left at
  // their default show -1.
  run.cfg.areas[0].export_pointer = 43;
  ::testing::internal::CaptureStdout();
  list_areas(run, "ALL");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "AREA listing\n\n"
            " Area No.   Area Name            Lastread pointer Type\n"
            "----------  -------------------  ---------------- -------\n"
            "    1       ECHO1                         42      In/Out\n"
            "    2       ECHO2                         -1      Transit\n"
            "    0       NET_MAIL                      -1      In/Out\n"
            "    0       LOST_MAIL                     -1      In\n"
            "----------  -------------------  ---------------- -------\n");
}

TEST(ListAreas, UnknownAreaIsFatal) {
  frame::Run run = two_areas();
  // The call ends the process, so GoogleTest runs it in a child and matches the message against
  // what that child writes to stderr.
  EXPECT_EXIT(list_areas(run, "NOPE"), ::testing::ExitedWithCode(1),
              "ERROR: Unknown area NOPE in LIST command!");
}

// ECHO2 moved 3 + 4 = 7 of 8 messages, 87.50 percent, and so comes before ECHO1 with 12.50,
// against the table order.
TEST(Statistics, OrderedByTrafficWithPercentages) {
  frame::Run run = two_areas();
  run.cfg.areas[0].imported_total = 1;
  run.cfg.areas[1].imported_total = 3;
  run.cfg.areas[1].exported_total = 4;
  ::testing::internal::CaptureStdout();
  show_statistics(run, "");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "AREA statistics\n\n"
            "Area No. Area Name             In         %   Out        %   Traffic     %\n"
            "-------- --------------------- ------- ------ ------- ------ -------- ------\n"
            "    2    ECHO2                       3  75.00       4 100.00        7  87.50\n"
            "    1    ECHO1                       1  25.00       0   0.00        1  12.50\n"
            "    0    NET_MAIL                    0   0.00       0   0.00        0   0.00\n"
            "    0    LOST_MAIL                   0   0.00       0   0.00        0   0.00\n"
            "-------- --------------------- ======= ------ ======= ------ ======== ------\n"
            "TOTAL:                               4              4               8\n");
}

// Totals come from MARLVEX.CNF and may be garbled: their sum is shown as it
// is, and orders the areas, without wrapping round.
TEST(Statistics, TotalsNearTheLargestNumber) {
  frame::Run run = two_areas();
  // The sum is 2 * 2147483647 = 4294967294. In a signed 32-bit number it would wrap to -2 and sort
  // ECHO1 behind the 5 of ECHO2.
  run.cfg.areas[0].imported_total = INT32_MAX;
  run.cfg.areas[0].exported_total = INT32_MAX;
  run.cfg.areas[1].imported_total = 5;
  ::testing::internal::CaptureStdout();
  show_statistics(run, "");
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::size_t echo1 = out.find("    1    ECHO1");
  ASSERT_NE(echo1, std::string::npos);
  EXPECT_LT(echo1, out.find("    2    ECHO2")) << "the larger traffic first";
  EXPECT_NE(out.find(" 4294967294 ", echo1), std::string::npos) << out;
}

TEST(Statistics, AllZeroPrintsZeroPercentages) {
  frame::Run run = two_areas();
  ::testing::internal::CaptureStdout();
  show_statistics(run, "");
  std::string out = ::testing::internal::GetCapturedStdout();
  // With totals of 0 each percentage would be 0 / 0, yet 0.00 must be printed.
  EXPECT_NE(out.find("    1    ECHO1                       0   0.00       0   0.00        0   0.00\n"),
            std::string::npos);
  EXPECT_NE(out.find("TOTAL:                               0              0               0\n"),
            std::string::npos);
}

TEST(Report, ListsOnlyAreasThatMovedMail) {
  frame::Run run = two_areas();
  run.cfg.areas[0].imported_this_run = 3;
  run.cfg.areas[1].exported_this_run = 2;
  // The date line is passed in with its own line end, so the expected text does not depend on the
  // clock.
  std::string t = statistics_report_text(run.cfg, "Tue Mar 15 21:07:33 1994\n");
  std::string dashes(71, '-');
  EXPECT_EQ(t, "Tue Mar 15 21:07:33 1994\n\n\n"
               "                       STATISTIC INFORMATION ON AREAS\n\n" +
                   dashes + "\nArea name                     Imported                   Exported\n" +
                   dashes +
                   "\nECHO1                                3                          0\n"
                   "ECHO2                                0                          2\n" +
                   std::string(71, '=') +
                   "\nTotal:                               3                          2\n\n"
                   "--- Marlvex 1.2 " +
                   frame::version_suffix() + "\n");
}

}  // namespace
}  // namespace marlvex::areas
