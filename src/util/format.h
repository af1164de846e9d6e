// Checked printf-style formatting into std::string. The system's texts are
// printf formats and stay verbatim as format strings; -Wformat checks them here.
#pragma once

#include <cstdarg>
#include <string>

namespace marlvex::util {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

}  // namespace marlvex::util
