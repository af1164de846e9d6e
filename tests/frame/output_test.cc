#include "frame/output.h"

#include <gtest/gtest.h>

#include "support/run_binary.h"

namespace marlvex::frame {
namespace {

using marlvex::testing::read_bytes;
using marlvex::testing::ScratchDir;

// A caller line that takes `accept` bytes, then refuses; carrier as given.
class FakeCaller : public host::CallerLine {
 public:
  std::string sent;
  int accept = 1 << 30;
  bool carrier_on = true;
  int waits = 0;
  bool send_byte(std::uint8_t b) override {
    if (accept <= 0) return false;
    --accept;
    sent.push_back(static_cast<char>(b));
    return true;
  }
  bool carrier() override { return carrier_on; }
  void wait_ms(int) override { ++waits; }
};

TEST(Log, EntriesStartOnANewIndentedLine) {
  ScratchDir d;
  Output out;
  out.log = host::File::open(d / "MARLVEX.LOG", "a");
  log_write(out, "\n\nJun  5 1993, 21:49 (Sat) EXPORT");
  log_new_line(out);
  log_write(out, "Packet   : ");
  log_write(out, "0721051e.PKT");
  out.log.close();
  EXPECT_EQ(read_bytes(d / "MARLVEX.LOG"),
            "\r\n\r\nJun  5 1993, 21:49 (Sat) EXPORT\r\n             Packet   : 0721051e.PKT");
}

TEST(ErrorReporter, BellUnlessNoBellAndLogWithout) {
  for (bool no_bell : {false, true}) {
    ScratchDir d;
    Output out;
    out.no_bell = no_bell;
    out.log = host::File::open(d / "MARLVEX.LOG", "a");
    ::testing::internal::CaptureStderr();
    report_error(out, "ERROR: oops");
    std::string err = ::testing::internal::GetCapturedStderr();
    out.log.close();
    EXPECT_EQ(err, no_bell ? "ERROR: oops\n" : "ERROR: oops\n\a");
    EXPECT_EQ(read_bytes(d / "MARLVEX.LOG"), "\r\n             ERROR: oops");
  }
}

TEST(CallerOutput, EntriesReachTheCallerWithCr) {
  FakeCaller caller;
  Output out;
  out.caller = &caller;
  out.door_mode = true;
  log_new_line(out);
  log_write(out, "ZIP      : x");
  ::testing::internal::CaptureStderr();
  report_error(out, "ERROR: y");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(caller.sent,
            "\n             \rZIP      : x\n             \rERROR: y\n\a");
}

TEST(CallerOutput, GivesUpAfter600RefusalsAndTurnsDoorModeOff) {
  FakeCaller caller;
  caller.accept = 3;
  Output out;
  out.caller = &caller;
  out.door_mode = true;
  log_write(out, "hello");
  EXPECT_FALSE(out.door_mode);
  EXPECT_EQ(caller.sent, "hel");
  EXPECT_EQ(caller.waits, 600);
  log_write(out, "more");
  EXPECT_EQ(caller.waits, 600) << "no more waiting once door mode is off";
}

TEST(CallerOutput, LostCarrierEndsAtOnce) {
  FakeCaller caller;
  caller.accept = 0;
  caller.carrier_on = false;
  Output out;
  out.caller = &caller;
  EXPECT_FALSE(send_to_caller(out, "x"));
  EXPECT_EQ(caller.waits, 1);
  EXPECT_TRUE(send_to_caller(out, "")) << "an empty text counts as sent";
}

TEST(FatalErrors, CannotOpenWithSystemTextAndExitCode1) {
  Output out;
  EXPECT_EXIT(open_file(out, "/nonexistent/dir/FILE", "rb"), ::testing::ExitedWithCode(1),
              "Cannot open /nonexistent/dir/FILE\n\a?No such file or directory\n");
}

}  // namespace
}  // namespace marlvex::frame
