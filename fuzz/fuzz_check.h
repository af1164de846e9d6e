// A property of the code under test that an input broke: reported with the
// place and the condition, then abort(), which libFuzzer records as a crash
// and saves the input. The report goes through the sanitizers' report
// channel, which libFuzzer keeps open when it closes the program's standard
// error (-close_fd_mask=2).
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

namespace marlvex::fuzz {

[[noreturn]] inline void property_failed(const char* file, int line, const std::string& what) {
  const std::string text =
      std::string(file) + ":" + std::to_string(line) + ": property failed: " + what;
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

}  // namespace marlvex::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::marlvex::fuzz::property_failed(__FILE__, __LINE__, #condition))
