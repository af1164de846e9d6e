// PCBOARD.SYS, the FOSSIL parameter byte and the door start-up.
#include "frame/door.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "door/pty.h"
#include "frame/startup.h"
#include "support/run_binary.h"

namespace marlvex::frame {
namespace {

using marlvex::testing::EnvGuard;
using marlvex::testing::PcboardSys;
using marlvex::testing::Pty;
using marlvex::testing::ScratchDir;
using marlvex::testing::write_bytes;

// The span only views b, which is gone once this returns, so the DoorInfo handed back must not
// point into the file's bytes.
DoorInfo parse(const PcboardSys& sys) {
  std::string b = sys.bytes();
  return parse_pcboard_sys(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

// Starts from the default record, which the table below reads as a remote JOHN DOE on port digit 1
// at 38400 with graphics on, so a row shows just the field it changes. A plain function pointer is
// taken, so the lambdas cannot capture.
PcboardSys with(void (*change)(PcboardSys&)) {
  PcboardSys s;
  change(s);
  return s;
}

TEST(PcboardSysFile, Fields) {
  struct Case {
    const char* what;
    PcboardSys sys;
    bool local, ansi;
    // Counted from zero: digit 1 gives 0 and digit 2 gives 1.
    int port;  // -1: no port
    std::uint16_t speed;
    const char* name;
  };
  // Being local and having a port are separate results: LOCAL in the connect speed still yields
  // port 0, while the digit A yields no port for a caller who is not local. In the overflow row,
  // 67936 - 65536 = 2400 is what wrapping would give, so 65535 proves the clamp. The short-file
  // rows expect speed 0 and an empty name, not fields read from a partial block.
  const Case cases[] = {
      {"remote caller on COM1", PcboardSys{}, false, true, 0, 38400, "JOHN DOE"},
      {"port digit 0 is local whatever the rest says",
       with([](PcboardSys& s) { s.com_port = '0'; }), true, true, -1, 38400, "JOHN DOE"},
      {"a local log-on in the connect speed", with([](PcboardSys& s) { s.connect = "LOCAL"; }),
       true, true, 0, 38400, "JOHN DOE"},
      {"graphics N", with([](PcboardSys& s) { s.graphics = 'N'; }), false, false, 0, 38400,
       "JOHN DOE"},
      {"graphics 7", with([](PcboardSys& s) { s.graphics = '7'; }), false, false, 0, 38400,
       "JOHN DOE"},
      {"graphics y is not Y", with([](PcboardSys& s) { s.graphics = 'y'; }), false, false, 0, 38400,
       "JOHN DOE"},
      {"port digit 2 is COM2", with([](PcboardSys& s) { s.com_port = '2'; }), false, true, 1, 38400,
       "JOHN DOE"},
      {"speed padded in front", with([](PcboardSys& s) { s.port_speed = " 2400"; }), false, true, 0,
       2400, "JOHN DOE"},
      {"speed padded behind", with([](PcboardSys& s) { s.port_speed = "9600 "; }), false, true, 0,
       9600, "JOHN DOE"},
      {"speed past 16 bits is held, not wrapped to 2400",
       with([](PcboardSys& s) { s.port_speed = "67936"; }), false, true, 0, 65535, "JOHN DOE"},
      {"a port byte that is no digit names no port", with([](PcboardSys& s) { s.com_port = 'A'; }),
       false, true, -1, 38400, "JOHN DOE"},
      {"the name keeps its inner blanks, loses the trailing ones",
       with([](PcboardSys& s) { s.caller = "  ANN  VAN DER BERG"; }), false, true, 0, 38400,
       "  ANN  VAN DER BERG"},
      {"a name filling the field",
       with([](PcboardSys& s) { s.caller = "ABCDEFGHIJKLMNOPQRSTUVWXY"; }), false, true, 0, 38400,
       "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"a NUL ends the name", with([](PcboardSys& s) { s.caller = std::string("BOB\0  X", 7); }),
       false, true, 0, 38400, "BOB"},
      {"a longer file reads the same block", with([](PcboardSys& s) { s.size = 400; }), false, true,
       0, 38400, "JOHN DOE"},
      {"a file one byte short means a local caller", with([](PcboardSys& s) { s.size = 125; }),
       true, false, -1, 0, ""},
      {"an empty file means a local caller", with([](PcboardSys& s) { s.size = 0; }), true, false,
       -1, 0, ""},
  };
  for (const auto& c : cases) {
    DoorInfo info = parse(c.sys);
    EXPECT_EQ(info.local, c.local) << c.what;
    EXPECT_EQ(info.ansi, c.ansi) << c.what;
    if (c.port < 0) {
      EXPECT_FALSE(info.port.has_value()) << c.what;
    } else {
      // The value is dereferenced next, so a missing port has to end the test here; the remaining
      // rows are then not run.
      ASSERT_TRUE(info.port.has_value()) << c.what;
      EXPECT_EQ(*info.port, c.port) << c.what;
    }
    EXPECT_EQ(info.speed, c.speed) << c.what;
    EXPECT_EQ(info.caller_name, c.name) << c.what;
  }
}

// The speed sits in the top three bits and the line format in the low five, which are 0x03
// throughout. 9600 gives 0xE3, binary 111 00011. 19200 has all three speed bits clear, so zero
// bits cannot mean "no code", and the lookup returns an optional instead.
TEST(FossilParameterByte, SpeedCodeEightBitsNoParityOneStopBit) {
  const struct {
    std::uint16_t speed;
    int byte;  // -1: the speed has no code
  } cases[] = {{300, 0x43},   {600, 0x63},   {1200, 0x83}, {2400, 0xA3}, {4800, 0xC3}, {9600, 0xE3},
               {19200, 0x03}, {38400, 0x23}, {0, -1},      {14400, -1},  {57600, -1},  {65535, -1}};
  for (const auto& c : cases) {
    if (c.byte < 0) {
      EXPECT_FALSE(fossil_speed_code(c.speed).has_value()) << c.speed;
      // Without a code, the mask drops the speed bits and pins only the line format.
      EXPECT_EQ(fossil_parameter_byte(c.speed) & 0x1F, 0x03) << c.speed;
    } else {
      EXPECT_EQ(fossil_parameter_byte(c.speed), c.byte) << c.speed;
    }
  }
}

// A run whose PCBOARD directory is a scratch folder, configured as the
// reader keeps it (with its backslash).
struct DoorRun {
  // Declared before run, so it is destroyed after it and the folder outlasts whatever the run
  // holds.
  ScratchDir dir;
  Run run;
  // The file is written under pcb/ while the configured directory ends in a backslash, so start-up
  // finds it only by turning the DOS separator into a host one.
  explicit DoorRun(const PcboardSys& sys) {
    write_bytes(dir / "pcb/PCBOARD.SYS", sys.bytes());
    run.cfg.pcboard = dir.path() + "/pcb\\";
    run.out.console = host::Console(false);
  }
};

// Raw here means no line editing, echo or signal keys, no output processing, no CR translation and
// no software or hardware flow control. Character size is not covered, so tests check CSIZE
// themselves.
bool is_raw(const termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_oflag & OPOST) &&
         !(t.c_iflag & (ICRNL | IXON | IXOFF)) && !(t.c_cflag & CRTSCTS);
}

TEST(DoorStartup, RemoteCallerOpensAndSetsUpTheLine) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // Must be set before door_startup, which takes the device from it; port digit 2 below therefore
  // still opens this terminal.
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  PcboardSys sys;
  sys.com_port = '2';
  sys.caller = "JOHN DOE";
  DoorRun d(sys);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(door_startup(d.run));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(d.run.door.fossil_missing);
  EXPECT_TRUE(d.run.door.ansi);
  EXPECT_EQ(d.run.door.port, 1);
  EXPECT_EQ(d.run.door.speed, 38400);
  EXPECT_EQ(d.run.door.caller_name, "JOHN DOE");
  // The send below goes out through this line, so a null one ends the test.
  ASSERT_NE(d.run.out.caller, nullptr);

  // Terminal settings belong to the device, not to a descriptor, so this shows what door_startup
  // set through its own.
  termios t = pty.slave_termios();
  EXPECT_TRUE(is_raw(t));
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));

  // door_startup reports success only by its result; switching door mode on is left to its caller.
  d.run.out.door_mode = true;
  // With output processing on, the bare newline would gain a CR; 0xff shows that all eight bits
  // get through.
  EXPECT_TRUE(send_to_caller(d.run.out, "\n \r\xff"));
  EXPECT_EQ(pty.read_until("\xff"), "\n \r\xff") << "bytes pass unchanged";
}

// 57600 has no speed code. The port is preset to 1200, which differs from the requested speed and
// from the 38400 of the other tests, so finding 1200 afterwards means it was kept. Raw mode and
// eight bits must still be applied.
TEST(DoorStartup, SpeedWithoutCodeKeepsThePortSpeed) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.slave_termios();
  cfsetospeed(&before, B1200);
  cfsetispeed(&before, B1200);
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &before), 0);
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  PcboardSys sys;
  sys.port_speed = "57600";
  DoorRun d(sys);
  EXPECT_TRUE(door_startup(d.run));
  termios t = pty.slave_termios();
  EXPECT_TRUE(is_raw(t));
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST(DoorStartup, LocalCallerLeavesTheLineAlone) {
  // The unary plus turns each lambda into a function pointer, giving the list one common type. The
  // three cases are port digit 0, a LOCAL connect speed and a file too short to parse.
  for (auto change :
       {+[](PcboardSys& s) { s.com_port = '0'; }, +[](PcboardSys& s) { s.connect = "LOCAL"; },
        +[](PcboardSys& s) { s.size = 100; }}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
    DoorRun d(with(change));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(door_startup(d.run));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "LOCAL mode\n");
    EXPECT_FALSE(d.run.door.fossil_missing);
    EXPECT_EQ(d.run.out.caller, nullptr);
    // A new terminal starts with ICANON on, so finding it still set shows start-up changed
    // nothing.
    EXPECT_TRUE(pty.slave_termios().c_lflag & ICANON) << "the port was not set up";
  }
}

TEST(DoorStartup, NoDeviceMeansNoDriver) {
  ScratchDir none;
  // Digit 1 names a port whose device cannot be opened, and A names no port at all. Both must end
  // as a missing driver, not as a local caller: the flag is set and LOCAL mode is not printed.
  for (char com_port : {'1', 'A'}) {
    EnvGuard device("MARLVEX_FOSSIL_DEVICE", none / "no-such-tty");
    PcboardSys sys;
    sys.com_port = com_port;
    DoorRun d(sys);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(door_startup(d.run)) << com_port;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << com_port;
    EXPECT_TRUE(d.run.door.fossil_missing) << com_port;
    EXPECT_EQ(d.run.out.caller, nullptr) << com_port;
  }
}

// The FOSSIL port as the program sees it, counting the waits between refused
// characters instead of sleeping them.
class CountingLine : public host::CallerLine {
 public:
  explicit CountingLine(host::CallerLine& line) : line_(line) {}
  bool send_byte(std::uint8_t b) override { return line_.send_byte(b); }
  bool carrier() override { return line_.carrier(); }
  // Drops the duration and only counts, so the test runs without delay.
  void wait_ms(int) override { ++waits; }
  int waits = 0;

 private:
  // Not owned: the wrapped line must outlive this object.
  host::CallerLine& line_;
};

// A door run's output from the banner to the closing line, in the order the
// program gives it: the banner, the user entry, an error report, the end.
void door_session(Run& run) {
  // Needs door_mode and the caller line set beforehand. report_error begins a log entry of its
  // own, so no log_new_line comes before it, and it returns, unlike a fatal error, so the closing
  // line still follows.
  show_banner(run);
  log_new_line(run.out);
  log_write(run.out, "User     : " + run.door.caller_name);
  report_error(run.out, "ERROR: oops");
  log_normal_exit(run);
}

TEST(DoorSession, CallerGetsEveryPieceThroughTheLine) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  EnvGuard now("MARLVEX_NOW", "739316940");  // 1993-06-05 21:49:00 UTC
  // The stamp is printed in local time; tzset makes the C library pick up this zone, without which
  // 21:49 would depend on the host.
  EnvGuard tz("TZ", "UTC");
  ::tzset();
  DoorRun d(PcboardSys{});
  d.run.out.door_mode = door_startup(d.run);
  ASSERT_TRUE(d.run.out.door_mode);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  door_session(d.run);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(d.run.out.door_mode);
  std::string version = std::string("\r\nMarlvex 1.2 ") + version_suffix();
  // The closing line's ending occurs nowhere earlier in the output, so this reads the whole
  // session. The bell comes after the error's newline.
  EXPECT_EQ(pty.read_until("\n\r\n\r"), "\x1b[1m" + version +
                                            "\x1b[0m - Fido to PCBoard mail converter\r"
                                            "\n             \rUser     : JOHN DOE"
                                            "\n             \rERROR: oops\n\a"
                                            "\r\nJun  5 1993, 21:49 (Sat) Normal exit\n\r\n\r");
}

TEST(DoorSession, HangUpTurnsDoorModeOffWithoutFurtherWaits) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  EnvGuard device("MARLVEX_FOSSIL_DEVICE", pty.slave_path());
  DoorRun d(PcboardSys{});
  d.run.out.door_mode = door_startup(d.run);
  ASSERT_TRUE(d.run.out.door_mode);
  // Wraps the line only after door_startup has opened it, then takes its place as the caller line,
  // so sends still reach the real port while waits are counted.
  CountingLine line(*d.run.door.line);
  d.run.out.caller = &line;
  // Comes after start-up, so the session begins in door mode and has to discover the loss while
  // sending.
  pty.hang_up();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  door_session(d.run);
  std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  // A wait for every refused character would give a far higher count. The later pieces add none,
  // since door mode is off by then.
  EXPECT_EQ(line.waits, 2) << "the banner and the first log text each find the carrier gone once";
  EXPECT_FALSE(d.run.out.door_mode);
  EXPECT_EQ(err, "ERROR: oops\n\a") << "the screen still gets the report";
}

TEST(DoorStartup, MissingFileIsFatal) {
  ScratchDir d;
  marlvex::frame::Run run;
  run.cfg.pcboard = d.path() + "/";
  // door_startup ends the process, so it runs in a child whose exit code and standard error are
  // checked. The text is matched as a pattern, so the dots in it match any character.
  EXPECT_EXIT(door_startup(run), ::testing::ExitedWithCode(1),
              "Cannot open " + d.path() + "/PCBOARD.SYS\n\a" + std::strerror(ENOENT) + "\n");
}

}  // namespace
}  // namespace marlvex::frame
