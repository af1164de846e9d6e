// The screen of the program window on a terminal: its geometry on an 80 x 25
// screen, the control sequences that enter and leave it and draw its frame,
// and the scrolling area in which the child's output is shown.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::frame {

// 1-based columns and rows.
constexpr int kWindowLeft = 3;
constexpr int kWindowRight = 77;
constexpr int kWindowTop = 5;
constexpr int kWindowBottom = 18;
constexpr int kWindowTitleColumn = 8;
constexpr int kAreaLeft = 6;
constexpr int kAreaRight = 74;
constexpr int kAreaTop = 7;
constexpr int kAreaBottom = 17;
constexpr int kAreaWidth = kAreaRight - kAreaLeft + 1;   // 69
constexpr int kAreaHeight = kAreaBottom - kAreaTop + 1;  // 11

// Saves the cursor, switches to the alternate screen (the screen the program
// drew stays untouched underneath), clears it and hides the cursor.
std::string window_screen_enter();
// Shows the cursor, returns to the screen as it was and puts the cursor back.
std::string window_screen_leave();
std::string cursor_to(int row, int column);
// The frame with the title in high intensity on its top border, the sides
// and the cleared inside.
std::string window_frame(std::string_view title);

// The child output area: text wraps at its right edge and scrolls upward,
// the first line being written on the bottom row. Line feed, carriage return,
// backspace and tab move the write position; other control characters and
// the child's own escape sequences are dropped, so nothing the child prints
// can draw outside the area. UTF-8 sequences take one cell each.
class OutputArea {
 public:
  OutputArea();
  void feed(std::string_view bytes);
  // Redraws the rows that changed since the last call and leaves the cursor
  // at the write position.
  std::string redraw();
  // The text of a row (0 = top), padded with spaces to the area's width.
  std::string row_text(int row) const;

 private:
  void put_cell(std::string cell);
  void new_line();
  void take_byte(unsigned char c);

  std::array<std::vector<std::string>, kAreaHeight> rows_;
  std::array<bool, kAreaHeight> dirty_{};
  int column_ = 0;
  enum class Escape { kNone, kStart, kCsi, kOsc } escape_ = Escape::kNone;
  bool pending_line_ = false;  // a line end waits for the next character
  std::string utf8_;           // a UTF-8 sequence being collected
  std::size_t utf8_need_ = 0;
};

}  // namespace marlvex::frame
