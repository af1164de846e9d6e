// Test support for the program window: running a piece of the program with
// its standard output on a pseudo-terminal, and a small model of an 80 x 25
// terminal that reads what was sent there (cursor moves, the alternate
// screen, save and restore of the cursor, text).
#pragma once

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace marlvex::frame::testing {

struct PtyResult {
  std::string output;
  int exit_code = -1;
};

// Runs the body in a child process whose standard streams are a new
// pseudo-terminal of 80 x 25; the body's result is the child's exit code.
inline PtyResult run_on_pty(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    int code = body();
    std::fflush(stdout);
    ::_exit(code & 0xFF);
  }
  PtyResult r;
  if (pid < 0) return r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class Terminal {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  using Grid = std::array<std::array<std::string, kColumns>, kRows>;

  Terminal() {
    clear(main_);
    clear(alternate_);
  }

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = step(bytes, i);
  }

  // Columns first..last (1-based) of a row of the screen shown now.
  std::string text(int row, int first = 1, int last = kColumns) const {
    return text_of(screen(), row, first, last);
  }
  // The same on the alternate screen as it was when the program left it.
  std::string left_text(int row, int first = 1, int last = kColumns) const {
    return text_of(left_alternate_, row, first, last);
  }
  bool on_alternate() const { return on_alternate_; }
  bool left_alternate() const { return left_; }
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  static void clear(Grid& g) {
    for (auto& r : g) r.fill(" ");
  }
  static std::string text_of(const Grid& g, int row, int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c) s += g[row - 1][c - 1];
    return s;
  }
  const Grid& screen() const { return on_alternate_ ? alternate_ : main_; }
  Grid& screen() { return on_alternate_ ? alternate_ : main_; }

  void line_feed() {
    if (row_ < kRows) {
      ++row_;
      return;
    }
    Grid& g = screen();
    for (int r = 0; r + 1 < kRows; ++r) g[r] = g[r + 1];
    g[kRows - 1].fill(" ");
  }

  void control(const std::string& params, char final) {
    if (params == "?1049" && final == 'h') {
      saved_1049_ = {row_, column_};
      on_alternate_ = true;
      clear(alternate_);
    } else if (params == "?1049" && final == 'l') {
      left_alternate_ = alternate_;
      left_ = true;
      on_alternate_ = false;
      row_ = saved_1049_[0];
      column_ = saved_1049_[1];
    } else if (final == 'H') {
      int r = 1, c = 1;
      std::sscanf(params.c_str(), "%d;%d", &r, &c);
      row_ = r;
      column_ = c;
    } else if (final == 'J' && params == "2") {
      clear(screen());
    } else if (final == 'K') {
      for (int c = column_; c <= kColumns; ++c) screen()[row_ - 1][c - 1] = " ";
    }
  }

  std::size_t step(std::string_view b, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x1B && i + 1 < b.size()) {
      char next = b[i + 1];
      if (next == '7') {
        saved_ = {row_, column_};
        return i + 2;
      }
      if (next == '8') {
        row_ = saved_[0];
        column_ = saved_[1];
        return i + 2;
      }
      if (next == '[') {
        std::size_t j = i + 2;
        std::string params;
        while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7E)) params.push_back(b[j++]);
        if (j < b.size()) control(params, b[j]);
        return j + 1;
      }
      return i + 2;
    }
    if (c == '\r') {
      column_ = 1;
      return i + 1;
    }
    if (c == '\n') {
      line_feed();
      return i + 1;
    }
    if (c < 0x20) return i + 1;
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (column_ > kColumns) {
      column_ = 1;
      line_feed();
    }
    screen()[row_ - 1][column_ - 1] = std::string(b.substr(i, len));
    ++column_;
    return i + len;
  }

  Grid main_, alternate_, left_alternate_;
  bool on_alternate_ = false;
  bool left_ = false;
  int row_ = 1, column_ = 1;
  std::array<int, 2> saved_{1, 1};
  std::array<int, 2> saved_1049_{1, 1};
};

}  // namespace marlvex::frame::testing
