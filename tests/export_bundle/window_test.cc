/*
 * Checks how a child program's output is shown in a framed window, and how it is copied when there
 * is no terminal. The plain tests replace the console and compare captured output or exit codes,
 * and one test feeds byte strings straight into an OutputArea and reads rows back. The terminal
 * tests run the window on a pseudo-terminal in a forked child, then replay the recorded bytes
 * through Terminal. That model keeps a copy of the alternate screen from the moment it is left, so
 * the frame and the restored screen can both be examined afterwards.
 */
#include "frame/window.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "frame/window_screen.h"
#include "pty_screen.h"

namespace marlvex::frame {
namespace {

using testing::run_on_pty;
using testing::Terminal;

// n counts copies of s, not bytes: a box-drawing character takes three bytes in UTF-8, so
// std::string(n, c) could not build these rows.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

frame::Run plain_run() {
  frame::Run run;
  run.out.console = host::Console(false);
  return run;
}

TEST(WindowWithoutTerminal, CopiesTheChildsOutputAsItIs) {
  frame::Run run = plain_run();
  ::testing::internal::CaptureStdout();
  int code = run_in_window(run, " Executing: PKZIP -M ", "sh",
                           {"-c", "echo out; echo err >&2; printf 'no line end'"});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "out\nerr\nno line end");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

struct ExitCase {
  int child_code;
  int result;
};

// Codes above 127 come back less 256: 200 gives 200 - 256 = -56 and 255 gives -1. A failed start
// also gives -1, so only started tells the two apart.
TEST(WindowWithoutTerminal, ExitCodesAsSignedEightBits) {
  for (const ExitCase& c : {ExitCase{0, 0}, ExitCase{3, 3}, ExitCase{127, 127}, ExitCase{128, -128},
                            ExitCase{200, -56}, ExitCase{255, -1}}) {
    frame::Run run = plain_run();
    WindowResult r = run_program_in_window(run, " Executing: ARJ M ", "sh",
                                           {"-c", "exit " + std::to_string(c.child_code)});
    EXPECT_TRUE(r.started) << c.child_code;
    EXPECT_EQ(r.exit_code, c.result) << c.child_code;
    EXPECT_EQ(run_in_window(run, " Executing: ARJ M ", "sh",
                            {"-c", "exit " + std::to_string(c.child_code)}),
              c.result);
  }
}

TEST(WindowWithoutTerminal, AProgramThatCannotBeStarted) {
  frame::Run run = plain_run();
  WindowResult r = run_program_in_window(run, " Executing: ARJ M ", "marlvex-no-such-program", {});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_EQ(r.exit_code, -1);
  // Cleared so that an ENOENT left over from the call above cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(run_in_window(run, " Executing: ARJ M ", "marlvex-no-such-program", {}), -1);
  EXPECT_EQ(errno, ENOENT) << "the reason of the failed start is left for the caller";
}

struct AreaCase {
  const char* name;
  std::string input;
  std::vector<std::string> bottom;  // the last rows of the area, top to bottom
};

TEST(OutputArea, WrapsScrollsAndKeepsTheChildInside) {
  const std::string blank(kAreaWidth, ' ');
  // Counts bytes and needs s no longer than kAreaWidth, or the unsigned subtraction wraps. The
  // UTF-8 case therefore pads by hand: 7 cells plus 62 blanks make 69.
  auto pad = [&](std::string s) { return s + std::string(kAreaWidth - s.size(), ' '); };
  const AreaCase cases[] = {
      {"LastLineStaysAtTheBottom", "one\ntwo\n", {pad("one"), pad("two")}},
      {"WrapsAtTheRightEdge", std::string(70, 'x'), {std::string(69, 'x'), pad("x")}},
      {"CarriageReturnOverwrites", "10%\r20%\r30%\n", {blank, pad("30%")}},
      {"BackspaceAndTab", "ab\bc\td", {blank, pad("ac      d")}},
      {"EscapeSequencesAndControlsDropped",
       "\x1b[2J\x1b[1;1H\x1b]0;t\x07red\x1b[0m\a!",
       {blank, pad("red!")}},
      {"Utf8TakesOneCell", "caf\xc3\xa9|\xff|", {blank, "caf\xc3\xa9|?|" + std::string(62, ' ')}},
  };
  for (const AreaCase& c : cases) {
    OutputArea area;
    area.feed(c.input);
    std::vector<std::string> got;
    for (int r = kAreaHeight - static_cast<int>(c.bottom.size()); r < kAreaHeight; ++r)
      got.push_back(area.row_text(r));
    EXPECT_EQ(got, c.bottom) << c.name;
  }
}

// The last move parks the cursor at row 3, column 5, away from the end of the text, so a restored
// cursor can be told from one merely left behind.
constexpr const char kBefore[] = "\x1b[2J\x1b[1;1HBEFORE THE WINDOW\x1b[3;5H";

TEST(WindowOnTerminal, FrameOutputAndTheScreenAsBefore) {
  const std::string title = " Executing: PKZIP -M ";
  // The body runs in a forked child, where a failed expectation would not reach this process, so
  // it reports through its exit code; 99 stands for a missing terminal.
  auto r = run_on_pty([&] {
    frame::Run run;  // the console finds the terminal itself
    if (!run.out.console.terminal()) return 99;
    run.out.console.write(kBefore);
    return run_in_window(run, title, "sh",
                         {"-c",
                          "i=1; while [ $i -le 29 ]; do echo line $i; i=$((i+1)); done; "
                          "echo line 30 >&2; exit 3"});
  });
  ASSERT_NE(r.exit_code, 99) << "standard output of the child is no terminal";
  EXPECT_EQ(r.exit_code, 3);
  Terminal t;
  t.feed(r.output);
  ASSERT_TRUE(t.left_alternate()) << r.output;

  // The frame, with the title in high intensity on the top border.
  const int after_title =
      kWindowRight - 1 - (kWindowTitleColumn + 2 + static_cast<int>(title.size())) + 1;
  // Columns 3 to 77 are 75 cells: corner, 4 lines, joint, 21 for the title, joint, 46 lines,
  // corner.
  EXPECT_EQ(t.left_text(5, 3, 77), "\u250C" + repeat("\u2500", 4) + "\u2524" + title + "\u251C" +
                                       repeat("\u2500", after_title) + "\u2510");
  // Terminal ignores colour and intensity sequences, so high intensity has to be looked for in the
  // raw bytes.
  EXPECT_NE(r.output.find("\u2524\x1b[1m" + title + "\x1b[0m\u251C"), std::string::npos);
  EXPECT_EQ(t.left_text(18, 3, 77), "\u2514" + repeat("\u2500", 73) + "\u2518");
  for (int row = 6; row <= 17; ++row) {
    EXPECT_EQ(t.left_text(row, 3, 5), "\u2502  ") << row;
    EXPECT_EQ(t.left_text(row, 75, 77), "  \u2502") << row;
  }
  EXPECT_EQ(t.left_text(6, 6, 74), std::string(69, ' '));
  // The last eleven lines, standard error among them, fill the area.
  for (int i = 0; i < 11; ++i) {
    std::string line = "line " + std::to_string(20 + i);
    EXPECT_EQ(t.left_text(7 + i, 6, 74), line + std::string(69 - line.size(), ' ')) << i;
  }

  // Afterwards the screen is as the program left it, the cursor too.
  EXPECT_FALSE(t.on_alternate());
  EXPECT_EQ(t.text(1), "BEFORE THE WINDOW" + std::string(80 - 17, ' '));
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(t.text(row), std::string(80, ' ')) << row;
  EXPECT_EQ(t.row(), 3);
  EXPECT_EQ(t.column(), 5);
}

TEST(WindowOnTerminal, ScreenRestoredWhenTheProgramCannotBeStarted) {
  auto r = run_on_pty([&] {
    frame::Run run;
    run.out.console.write(kBefore);
    return run_in_window(run, " Executing: ARJ M ", "marlvex-no-such-program", {});
  });
  // run_on_pty passes on only the low eight bits, so -1 arrives as 255.
  EXPECT_EQ(r.exit_code, 255);  // -1
  Terminal t;
  t.feed(r.output);
  EXPECT_FALSE(t.on_alternate());
  EXPECT_EQ(t.text(1, 1, 17), "BEFORE THE WINDOW");
  EXPECT_EQ(t.row(), 3);
  EXPECT_EQ(t.column(), 5);
}

}  // namespace
}  // namespace marlvex::frame
