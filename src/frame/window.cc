/*
 * Runs another program, or takes output already collected, and shows the text inside a framed
 * window on the console. When the console is not a terminal, the text passes through without frame
 * or cursor control. On a terminal, OutputArea takes in each piece and supplies the redraw,
 * between the sequences that enter and leave the window screen.
 */
#include "frame/window.h"

#include <cerrno>
#include <cstdint>

#include "frame/window_screen.h"
#include "host/child.h"

namespace marlvex::frame {

// Reads the low byte as a signed number: 255 gives -1, 200 gives -56, and 0 to 127 stay as they
// are.
int signed_exit_code(int code) {
  return static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(code & 0xFF)));
}

WindowResult run_program_in_window(frame::Run& run, const std::string& title,
                                   const std::string& program,
                                   const std::vector<std::string>& args) {
  host::Console& console = run.out.console;
  host::ChildResult child;
  if (!console.terminal()) {
    child = host::run_child(program, args, [&console](std::string_view text) {
      console.write(text);
      console.flush();
    });
  } else {
    console.flush();
    console.write(window_screen_enter() + window_frame(title) + cursor_to(kAreaBottom, kAreaLeft));
    // Flushed before the child starts, so the empty frame shows even while the program is silent.
    console.flush();
    OutputArea area;
    child = host::run_child(program, args, [&console, &area](std::string_view text) {
      area.feed(text);
      console.write(area.redraw());
      console.flush();
    });
    console.write(window_screen_leave());
    console.flush();
  }
  WindowResult result;
  result.started = child.started;
  result.error = child.error;
  // A program that exits with 255 also gives -1, so only started tells the two cases apart.
  result.exit_code = child.started ? signed_exit_code(child.exit_code) : -1;
  return result;
}

void show_program_output(frame::Run& run, const std::string& title, std::string_view output) {
  host::Console& console = run.out.console;
  if (!console.terminal()) {
    console.write(output);
    console.flush();
    return;
  }
  console.flush();
  console.write(window_screen_enter() + window_frame(title) + cursor_to(kAreaBottom, kAreaLeft));
  OutputArea area;
  area.feed(output);
  console.write(area.redraw());
  console.write(window_screen_leave());
  console.flush();
}

int run_in_window(frame::Run& run, const std::string& title, const std::string& program,
                  const std::vector<std::string>& args) {
  WindowResult result = run_program_in_window(run, title, program, args);
  // The window's closing writes may have changed errno, so the saved start error is put back for
  // the caller.
  if (!result.started) errno = result.error;
  return result.exit_code;
}

}  // namespace marlvex::frame
