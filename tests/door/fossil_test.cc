// The FOSSIL functions on a character device, with a pseudo-terminal pair
// as the caller's line.
#include "host/fossil.h"

#include <gtest/gtest.h>
#include <termios.h>

#include "door/pty.h"
#include "support/run_binary.h"

namespace marlvex::host {
namespace {

using marlvex::testing::EnvGuard;
using marlvex::testing::Pty;
using marlvex::testing::ScratchDir;

// Checks how FossilPort and its helper functions turn FOSSIL calls into terminal settings and byte
// transfers. The device is chosen through MARLVEX_FOSSIL_DEVICE, so the tests on a live line set
// that variable to the slave path of a Pty before they call initialise. The port then works on the
// slave, while the test reads the settings back through its own slave descriptor and the sent
// bytes through the master. apply_fossil_parameters is also tested alone, on a termios in memory.
TEST(FossilDevice, PortNumberOrTheConfiguredDevice) {
  ::unsetenv("MARLVEX_FOSSIL_DEVICE");
  EXPECT_EQ(fossil_device_path(0), "/dev/ttyS0");
  EXPECT_EQ(fossil_device_path(1), "/dev/ttyS1");
  // The variable wins over the port number: port 1 now gives /dev/pts/7, not /dev/ttyS1. The guard
  // unsets the variable at the end and does not restore an earlier value.
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", "/dev/pts/7");
  EXPECT_EQ(fossil_device_path(1), "/dev/pts/7");
}

TEST(FossilDevice, InitialiseAnswersOnlyWhenTheDeviceOpens) {
  ScratchDir d;
  {
    EnvGuard device("MARLVEX_FOSSIL_DEVICE", d / "missing");
    FossilPort port;
    EXPECT_FALSE(port.initialise(0));
    // After a failed initialise the port object can still be called: sending and the carrier query
    // both answer false.
    EXPECT_FALSE(port.send_byte('x'));
    EXPECT_FALSE(port.carrier());
  }
  Pty pty;
  ASSERT_TRUE(pty.ok());
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  FossilPort port;
  EXPECT_TRUE(port.initialise(0));
  EXPECT_TRUE(port.carrier());
}

TEST(FossilParameters, SpeedFrameAndRawMode) {
  // The byte splits into speed (bits 7-5), parity (4-3), stop bits (2) and size (1-0). 0x8E is 100
  // 01 1 10: 1200 baud, odd parity, two stop bits, 7 data bits.
  const struct {
    std::uint8_t byte;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB and PARODD as set
    bool two_stop_bits;
  } cases[] = {
      {0x23, B38400, CS8, 0, false},
      {0x03, B19200, CS8, 0, false},
      {0xA3, B2400, CS8, 0, false},
      {0x43, B300, CS8, 0, false},
      {0xE3, B9600, CS8, 0, false},
      {0x1A, B19200, CS7, PARENB, false},
      {0x8E, B1200, CS7, PARENB | PARODD, true},
      {0xC0, B4800, CS5, 0, false},
      {0x71, B600, CS6, 0, false},  // parity code 2 is no parity
  };
  for (const auto& c : cases) {
    // A line as a getty leaves it: cooked, hang-up on close, 7E2 at 1200.
    termios t{};
    t.c_iflag = ICRNL | IXON | ISTRIP;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | CSTOPB | HUPCL | CLOCAL;
    cfsetospeed(&t, B1200);
    cfsetispeed(&t, B1200);
    apply_fossil_parameters(t, c.byte, false);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << int{c.byte};
    EXPECT_EQ(cfgetispeed(&t), c.speed) << int{c.byte};
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << int{c.byte};
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity) << int{c.byte};
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits) << int{c.byte};
    EXPECT_TRUE(t.c_cflag & CREAD) << int{c.byte};
    EXPECT_TRUE(t.c_cflag & CLOCAL) << "the modem-line setting is the BBS's";
    EXPECT_FALSE(t.c_cflag & HUPCL) << "closing the port must not drop DTR";
    EXPECT_FALSE(t.c_oflag & OPOST) << int{c.byte};
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) << int{c.byte};
    // IXON was set above too but is not asserted here; software flow control is tested through
    // set_flow_control.
    EXPECT_FALSE(t.c_iflag & (ICRNL | ISTRIP)) << int{c.byte};
  }
}

TEST(FossilDevice, SetParametersReachTheDevice) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.slave_termios();
  // HUPCL is set before the port opens, so finding it clear afterwards shows that the port took it
  // away.
  before.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  FossilPort port;
  ASSERT_TRUE(port.initialise(0));
  port.set_parameters(0xA3);
  termios t = pty.slave_termios();
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_lflag & ICANON);
}

TEST(FossilDevice, KeepSpeedLeavesTheCurrentSpeed) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.slave_termios();
  // 600 baud differs from the 38400 that 0x23 asks for, so an overwritten speed would show.
  cfsetospeed(&before, B600);
  cfsetispeed(&before, B600);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  FossilPort port;
  ASSERT_TRUE(port.initialise(0));
  port.set_parameters(0x23, /*keep_speed=*/true);
  termios t = pty.slave_termios();
  EXPECT_EQ(cfgetospeed(&t), B600);
  EXPECT_FALSE(t.c_lflag & ICANON);
}

TEST(FossilDevice, NoFlowControlClearsHardwareAndSoftware) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.slave_termios();
  // Both kinds of flow control are switched on first; otherwise the checks below could pass
  // without the call doing anything.
  before.c_cflag |= CRTSCTS;
  before.c_iflag |= IXON | IXOFF | IXANY;
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  FossilPort port;
  ASSERT_TRUE(port.initialise(0));
  port.set_flow_control(0);
  termios t = pty.slave_termios();
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY));
}

TEST(FossilDevice, TransmitWithoutWaitAndCarrier) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  FossilPort port;
  ASSERT_TRUE(port.initialise(0));
  // Raw mode matters here: with output processing on, '\n' could reach the master as "\r\n" and
  // the comparison would fail.
  port.set_parameters(0x23);
  for (std::uint8_t b : {'A', '\n', '\0', '\xff'}) EXPECT_TRUE(port.send_byte(b));
  // The length 4 is given because the text holds a NUL, where a plain C string would end.
  EXPECT_EQ(pty.read_until(std::string(1, '\xff')), std::string("A\n\0\xff", 4));

  // A line that takes nothing refuses at once instead of blocking; the
  // carrier is still there.
  ASSERT_EQ(tcflow(pty.slave(), TCOOFF), 0);
  EXPECT_FALSE(port.send_byte('B'));
  EXPECT_TRUE(port.carrier());
  ASSERT_EQ(tcflow(pty.slave(), TCOON), 0);
  EXPECT_TRUE(port.send_byte('C'));
  // Reading exactly "C" shows that the refused 'B' was not queued and delivered late.
  EXPECT_EQ(pty.read_until("C"), "C");

  // The test still holds the slave open, so it is the closed master that ends the carrier.
  pty.hang_up();
  EXPECT_FALSE(port.carrier());
  EXPECT_FALSE(port.send_byte('D'));
}

}  // namespace
}  // namespace marlvex::host
