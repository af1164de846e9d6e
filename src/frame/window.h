// The program window in which the archivers run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/run.h"

namespace marlvex::frame {

// What became of a program run in the window.
struct WindowResult {
  bool started = false;  // false: the program could not be started
  int error = 0;         // the system's error number of a failed start
  int exit_code = -1;    // signed 8-bit: 0 to 127 as they are, 128 to 255 as -128 to -1
};

// The exit code as a signed 8-bit number.
int signed_exit_code(int code);

// Runs the program with its arguments (a name without a directory is looked
// up along PATH, then in the adapter folder) and waits for it. On a terminal
// it runs in a framed window with the title, its standard output and standard
// error scrolling inside; afterwards the screen and the cursor are as they
// were. Without a terminal no control sequence is written and the child's
// output is copied to standard output as it comes.
WindowResult run_program_in_window(frame::Run& run, const std::string& title,
                                   const std::string& program,
                                   const std::vector<std::string>& args);

// Shows what a program run elsewhere (host::run_children) wrote, after it
// has ended, as run_program_in_window would have shown it: on a terminal in
// the framed window with the title, copied to standard output otherwise.
void show_program_output(frame::Run& run, const std::string& title, std::string_view output);

// The same, returning the exit code as a signed 8-bit number, or -1 when the
// program cannot be started (errno is then the reason). An exit code of 255
// also gives -1; callers that must tell the two apart use run_program_in_window.
int run_in_window(frame::Run& run, const std::string& title, const std::string& program,
                  const std::vector<std::string>& args);

}  // namespace marlvex::frame
