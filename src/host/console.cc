/*
 * Sends plain text and ANSI sequences through the same stdio buffer, so they keep their order;
 * control() drops the sequences when the console is not a terminal.
 */
#include "host/console.h"

#include <unistd.h>

#include <cstdio>

namespace marlvex::host {

Console::Console() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

void Console::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void Console::control(std::string_view seq) {
  if (terminal_) std::fwrite(seq.data(), 1, seq.size(), stdout);
}

void Console::clear_screen() { control("\x1b[2J\x1b[H"); }
// Switching off resets all text attributes, not just the intensity.
void Console::high_intensity(bool on) { control(on ? "\x1b[1m" : "\x1b[0m"); }
void Console::save_cursor() { control("\x1b" "7"); }
void Console::restore_cursor() { control("\x1b" "8"); }
void Console::clear_to_end_of_line() { control("\x1b[K"); }
void Console::flush() { std::fflush(stdout); }

}  // namespace marlvex::host
