#pragma once

#include <string>

namespace marlvex::export_ {

// Eight lower-case hexadecimal digits and CR LF, fresh for every MSGID line.
std::string msgid_serial();

}  // namespace marlvex::export_
