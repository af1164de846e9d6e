// FidoNet addresses as the interop tests write them: "2:280/1", "2:280/1.7".
#pragma once

#include <cstdint>
#include <string>

namespace marlvex::interop {

struct FtnAddress {
  unsigned zone = 2;
  unsigned net = 0;
  unsigned node = 0;
  unsigned point = 0;
};

// Reads "Z:N/F", "Z:N/F.P" or "N/F" (zone 2); the tests give well-formed ones.
inline FtnAddress parse_address(const std::string& text) {
  FtnAddress a;
  std::string rest = text;
  if (auto colon = rest.find(':'); colon != std::string::npos) {
    a.zone = static_cast<unsigned>(std::stoul(rest.substr(0, colon)));
    rest = rest.substr(colon + 1);
  }
  auto slash = rest.find('/');
  a.net = static_cast<unsigned>(std::stoul(rest.substr(0, slash)));
  rest = rest.substr(slash + 1);
  auto dot = rest.find('.');
  a.node = static_cast<unsigned>(std::stoul(rest.substr(0, dot)));
  if (dot != std::string::npos) a.point = static_cast<unsigned>(std::stoul(rest.substr(dot + 1)));
  return a;
}

}  // namespace marlvex::interop
