#include "fatal_guard.h"

#include <string>

#include "fuzz_check.h"

namespace marlvex::fuzz {

int guard_depth = 0;

}  // namespace marlvex::fuzz

extern "C" {

[[noreturn]] void __real_exit(int code);

// Every reference to exit() in the program, libFuzzer's own included, is
// bound here by the linker's --wrap=exit.
[[noreturn]] void __wrap_exit(int code) {
  if (marlvex::fuzz::guard_depth > 0) {
    if (code != 1)
      marlvex::fuzz::property_failed(__FILE__, __LINE__,
                                     "exit(" + std::to_string(code) + ") inside a guarded step");
    throw marlvex::fuzz::ProgramExit{code};
  }
  __real_exit(code);
}

}  // extern "C"
