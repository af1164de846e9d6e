/*
 * Drives a serial line by turning FOSSIL bit codes into termios settings. initialise() opens the
 * device that the other calls work on; without one the setters do nothing, and send_byte() and
 * carrier() return false. The object owns the descriptor and closes it when it is destroyed or
 * initialised again.
 */
#include "host/fossil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace marlvex::host {

namespace {

// The termios speed of each FOSSIL speed code (bits 7-5 of the parameter byte).
constexpr speed_t kSpeedOfCode[8] = {B19200, B38400, B300, B600, B1200, B2400, B4800, B9600};

constexpr tcflag_t kDataBits[4] = {CS5, CS6, CS7, CS8};

}  // namespace

std::string fossil_device_path(std::uint16_t port) {
  const char* device = std::getenv("MARLVEX_FOSSIL_DEVICE");
  if (device != nullptr && *device != '\0') return device;
  return "/dev/ttyS" + std::to_string(port);
}

FossilPort::~FossilPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool FossilPort::initialise(std::uint16_t port) {
  if (fd_ >= 0) ::close(fd_);
  std::string path = fossil_device_path(port);
  do {
    // Non-blocking, so that the open does not wait for a carrier; O_NOCTTY keeps the line from
    // becoming the controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

void apply_fossil_parameters(termios& t, std::uint8_t parameters, bool keep_speed) {
  // Parameter 0x83 means speed code 4 (1200), no parity, one stop bit and 8 data bits. Parity code
  // 1 is odd, 3 is even, 0 and 2 are none.
  speed_t speed = keep_speed ? ::cfgetospeed(&t) : kSpeedOfCode[parameters >> 5];
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | HUPCL);
  t.c_cflag |= CREAD | kDataBits[parameters & 0x03];
  if (parameters & 0x04) t.c_cflag |= CSTOPB;
  switch ((parameters >> 3) & 0x03) {
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 3:
      t.c_cflag |= PARENB;
      break;
    default:
      break;
  }
  ::cfsetospeed(&t, speed);
  ::cfsetispeed(&t, speed);
}

void FossilPort::set_parameters(std::uint8_t parameters, bool keep_speed) {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return;
  apply_fossil_parameters(t, parameters, keep_speed);
  ::tcsetattr(fd_, TCSANOW, &t);
}

void FossilPort::set_flow_control(std::uint8_t mode) {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return;
  // Cleared first so that the mode replaces the old choice: 0x09 gives XON/XOFF both ways with
  // RTS/CTS off.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cflag &= ~CRTSCTS;
  if (mode & 0x01) t.c_iflag |= IXON;
  if (mode & 0x02) t.c_cflag |= CRTSCTS;
  if (mode & 0x08) t.c_iflag |= IXOFF;
  ::tcsetattr(fd_, TCSANOW, &t);
}

bool FossilPort::send_byte(std::uint8_t byte) {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = ::write(fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // A full output queue is not waited for: the write fails with EAGAIN and the result is false.
  return n == 1;
}

bool FossilPort::carrier() {
  if (fd_ < 0) return false;
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) == 0) return (lines & TIOCM_CAR) != 0;
  // No modem lines: the other side of a pseudo-terminal is gone when the
  // device reports a hang-up.
  pollfd p{fd_, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void FossilPort::wait_ms(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time remaining in left, so a wait interrupted by a signal resumes for the
  // rest only.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace marlvex::host
