// Fatal errors end the program through exit(1) (frame::fatal_error and
// frame::end_program). For a damaged input that is a legitimate answer, but
// under libFuzzer it would end the fuzzing process and every later input with
// it. The fuzz programs are linked with -Wl,--wrap=exit, so every call of
// exit() reaches __wrap_exit (fatal_guard.cc): while run_guarded is running
// a step it throws ProgramExit, which unwinds the stack back to run_guarded
// (destructors close the files and free the memory on the way, so the leak
// checker stays quiet); outside a guarded step it is the ordinary exit().
//
// An exit code other than 1 inside a guarded step is no fatal error of the
// convention and aborts, which the fuzzer reports as a finding.
#pragma once

#include <optional>
#include <utility>

namespace marlvex::fuzz {

struct ProgramExit {
  int code;
};

// How many guarded steps are running (they may nest).
extern int guard_depth;

// Runs step(); returns nullopt when it returned, or the exit code when the
// program would have ended inside it.
template <class Step>
std::optional<int> run_guarded(Step&& step) {
  ++guard_depth;
  try {
    std::forward<Step>(step)();
  } catch (const ProgramExit& e) {
    --guard_depth;
    return e.code;
  }
  --guard_depth;
  return std::nullopt;
}

}  // namespace marlvex::fuzz
