// The console. On a terminal ANSI control sequences do what the DOS console
// did; on anything else (cron, a pipe) no control sequence is ever written.
#pragma once

#include <string_view>

namespace marlvex::host {

class Console {
 public:
  Console();  // looks at standard output
  explicit Console(bool terminal) : terminal_(terminal) {}

  bool terminal() const { return terminal_; }

  void write(std::string_view text);  // plain text on standard output
  void clear_screen();
  void high_intensity(bool on);
  void save_cursor();
  void restore_cursor();
  void clear_to_end_of_line();
  void flush();

 private:
  void control(std::string_view seq);
  bool terminal_;
};

}  // namespace marlvex::host
