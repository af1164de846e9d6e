#pragma once

#include "frame/run.h"

namespace marlvex::areas {

// The usage summary on standard output.
void write_usage(frame::Run& run);
// The usage summary; ends the program with exit code 1.
[[noreturn]] void print_usage(frame::Run& run);

}  // namespace marlvex::areas
