/*
 * Builds the control sequences that draw the window and turns the child's raw bytes into rows of
 * cells. Nothing here writes to the terminal: the functions return text for the caller to send.
 * feed() passes each byte to take_byte(), which drops escape sequences, collects UTF-8 and hands
 * finished cells to put_cell(); redraw() then returns only the rows marked dirty. The decoder's
 * state lives in members, so a sequence may be split between two feed() calls.
 */
#include "frame/window_screen.h"

#include <algorithm>
#include <utility>

#include "util/format.h"

namespace marlvex::frame {

namespace {

// Code page 437 frame characters in UTF-8.
constexpr std::string_view kTopLeft = "\u250C";      // 0xDA
constexpr std::string_view kTopRight = "\u2510";     // 0xBF
constexpr std::string_view kBottomLeft = "\u2514";   // 0xC0
constexpr std::string_view kBottomRight = "\u2518";  // 0xD9
constexpr std::string_view kHorizontal = "\u2500";   // 0xC4
constexpr std::string_view kVertical = "\u2502";     // 0xB3
constexpr std::string_view kTitleLeft = "\u2524";    // 0xB4
constexpr std::string_view kTitleRight = "\u251C";   // 0xC3

constexpr std::string_view kHighIntensity = "\x1b[1m";
constexpr std::string_view kNormal = "\x1b[0m";

// The title block starts at its column and must end before the top right corner.
constexpr std::size_t kTitleMax = kWindowRight - kWindowTitleColumn - 2;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> blank_row() { return std::vector<std::string>(kAreaWidth, " "); }

}  // namespace

std::string window_screen_enter() {
  // The 7 has a literal of its own because a hex escape takes every hex digit after it: written
  // together, the two would be read as one character, 0x1b7.
  return "\x1b"
         "7"
         "\x1b[?1049h\x1b[2J";
}

std::string window_screen_leave() {
  return "\x1b[?1049l\x1b"
         "8";
}

std::string cursor_to(int row, int column) { return util::format("\x1b[%d;%dH", row, column); }

std::string window_frame(std::string_view title) {
  const int inner = kWindowRight - kWindowLeft - 1;
  std::string s;
  s += cursor_to(kWindowBottom, kWindowLeft);
  s += kBottomLeft;
  s += repeat(kHorizontal, inner);
  s += kBottomRight;
  s += cursor_to(kWindowTop, kWindowLeft);
  s += kTopLeft;
  s += repeat(kHorizontal, inner);
  s += kTopRight;
  // The title overwrites part of the top border, so it has to follow the border line.
  s += cursor_to(kWindowTop, kWindowTitleColumn);
  s += kTitleLeft;
  s += kHighIntensity;
  // At most 67 bytes (77 - 8 - 2): at one column each they fill columns 9 to 75, the closing piece
  // takes 76 and the corner in 77 survives.
  s += title.substr(0, std::min(title.size(), kTitleMax));
  s += kNormal;
  s += kTitleRight;
  for (int row = kWindowTop + 1; row < kWindowBottom; ++row) {
    s += cursor_to(row, kWindowLeft);
    s += kVertical;
    // 2 + 69 + 2 = 73 spaces, the same width as inner, so the right side lines up with the
    // corners.
    s += std::string(kAreaLeft - kWindowLeft - 1 + kAreaWidth + kWindowRight - kAreaRight - 1, ' ');
    s += kVertical;
  }
  return s;
}

OutputArea::OutputArea() {
  for (auto& r : rows_) r = blank_row();
}

void OutputArea::new_line() {
  std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
  rows_.back() = blank_row();
  dirty_.fill(true);
}

// Writes on the bottom row only. After the 69th cell column_ rests at 69 and the wrap waits for
// another cell, so a line of exactly 69 characters with its line feed scrolls once, not twice.
void OutputArea::put_cell(std::string cell) {
  // A line end takes effect with the next character, so the last line
  // written stays on the bottom row.
  if (pending_line_ || column_ >= kAreaWidth) {
    new_line();
    column_ = 0;
    pending_line_ = false;
  }
  rows_.back()[column_] = std::move(cell);
  ++column_;
  dirty_.back() = true;
}

void OutputArea::take_byte(unsigned char c) {
  switch (escape_) {
    case Escape::kStart:
      escape_ = c == '[' ? Escape::kCsi : c == ']' ? Escape::kOsc : Escape::kNone;
      return;
    case Escape::kCsi:
      if (c >= 0x40 && c <= 0x7E) escape_ = Escape::kNone;
      return;
    case Escape::kOsc:
      if (c == 0x07) escape_ = Escape::kNone;
      // An ESC may begin the two-byte terminator ESC \; kStart then swallows the backslash.
      if (c == 0x1B) escape_ = Escape::kStart;
      return;
    case Escape::kNone:
      break;
  }
  if (utf8_need_ > 0) {
    if ((c & 0xC0) == 0x80) {
      utf8_.push_back(static_cast<char>(c));
      if (--utf8_need_ == 0) put_cell(std::exchange(utf8_, {}));
      return;
    }
    // A sequence broken off shows as one "?", and the current byte is then handled in its own
    // right: 0xE2 followed by 'A' gives "?A".
    utf8_.clear();
    utf8_need_ = 0;
    put_cell("?");
  }
  if (c == 0x1B) {
    escape_ = Escape::kStart;
  } else if (c == '\n') {
    pending_line_ = true;
    column_ = 0;
  } else if (c == '\r') {
    column_ = 0;
  } else if (c == '\b') {
    if (column_ > 0 && !pending_line_) --column_;
  } else if (c == '\t') {
    // Writes at least one space, then goes on to the next multiple of 8: from column 3 that is
    // five spaces. The width test stops a tab at the right edge instead of wrapping it.
    do put_cell(" ");
    while (column_ % 8 != 0 && column_ < kAreaWidth);
  } else if (c < 0x20 || c == 0x7F) {
    // other control characters are not shown
  } else if (c < 0x80) {
    put_cell(std::string(1, static_cast<char>(c)));
  } else {
    utf8_need_ = c >= 0xC2 && c <= 0xDF   ? 1
                 : c >= 0xE0 && c <= 0xEF ? 2
                 : c >= 0xF0 && c <= 0xF4 ? 3
                                          : 0;
    if (utf8_need_ == 0) {
      put_cell("?");
    } else {
      utf8_.assign(1, static_cast<char>(c));
    }
  }
}

void OutputArea::feed(std::string_view bytes) {
  for (char c : bytes) take_byte(static_cast<unsigned char>(c));
}

std::string OutputArea::row_text(int row) const {
  std::string s;
  for (const std::string& cell : rows_[row]) s += cell;
  return s;
}

std::string OutputArea::redraw() {
  std::string s;
  for (int i = 0; i < kAreaHeight; ++i) {
    if (!dirty_[i]) continue;
    s += cursor_to(kAreaTop + i, kAreaLeft);
    s += row_text(i);
    dirty_[i] = false;
  }
  // After the 69th cell column_ is 69, which would put the cursor in column 75; the limit holds it
  // at 74.
  s += cursor_to(kAreaBottom, kAreaLeft + std::min(column_, kAreaWidth - 1));
  return s;
}

}  // namespace marlvex::frame
