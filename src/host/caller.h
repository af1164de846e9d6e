// The door seam: the caller's line on the BBS node's serial port. Door mode
// (reading PCBOARD.SYS, the FOSSIL device) provides an implementation; without
// door mode there is none.
#pragma once

#include <cstdint>

namespace marlvex::host {

class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // Transmit without wait: true when the byte was taken.
  virtual bool send_byte(std::uint8_t byte) = 0;
  // Carrier detect.
  virtual bool carrier() = 0;
  virtual void wait_ms(int ms) = 0;
};

}  // namespace marlvex::host
