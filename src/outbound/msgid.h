#pragma once

#include <string>

namespace marlvex::outbound {

// Eight lower-case hexadecimal digits and CR LF, fresh for every MSGID line.
std::string msgid_serial();

}  // namespace marlvex::outbound
