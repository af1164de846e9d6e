// The FOSSIL driver on Linux: port n is a character device, the path in
// MARLVEX_FOSSIL_DEVICE when that is set, else /dev/ttyS<n>. The functions are
// those the door uses: initialise (04h), set port parameters (00h), set flow
// control (0Fh), transmit without wait (0Bh) and the carrier bit of the
// status (03h).
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "host/caller.h"

namespace marlvex::host {

// The device of FOSSIL port n (0 = COM1).
std::string fossil_device_path(std::uint16_t port);

// The terminal settings of "set port parameters" (below) applied to t. Kept
// apart so the frame bits can be checked: a pseudo-terminal reports every line
// as 8 bits without parity whatever it is given.
void apply_fossil_parameters(termios& t, std::uint8_t parameters, bool keep_speed);

class FossilPort : public CallerLine {
 public:
  FossilPort() = default;
  ~FossilPort() override;
  FossilPort(const FossilPort&) = delete;
  FossilPort& operator=(const FossilPort&) = delete;

  // True where the DOS driver answers 1954h: the device opened read-write,
  // non-blocking and without becoming the controlling terminal.
  bool initialise(std::uint16_t port);

  // The FOSSIL parameter byte: bits 7-5 speed code (19200, 38400, 300, 600,
  // 1200, 2400, 4800, 9600 for 0 to 7), bits 4-3 parity (1 odd, 3 even, else
  // none), bit 2 stop bits - 1, bits 1-0 data bits - 5. The line is put in raw
  // mode, bytes passing unchanged. With keep_speed the speed code is ignored
  // and the port keeps the speed it has (for a line speed the codes cannot
  // express). Hang-up on close is turned off, so that ending the program never
  // drops DTR under the caller.
  void set_parameters(std::uint8_t parameters, bool keep_speed = false);

  // Function 0Fh: bit 0 XON/XOFF on transmit, bit 1 RTS/CTS, bit 3 XON/XOFF
  // on receive; 0 = no flow control at all.
  void set_flow_control(std::uint8_t mode);

  // One byte, non-blocking: false when the device would block or fails.
  bool send_byte(std::uint8_t byte) override;

  // DCD of the modem lines; on a device without modem lines (a
  // pseudo-terminal) the carrier is present while the other side is open.
  bool carrier() override;

  void wait_ms(int ms) override;

  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace marlvex::host
