#include "frame/output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/reader.h"
#include "host/path.h"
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

// A folder keeps the form it is written in: the paths of its files, as the
// messages show them, use its own separator only, and the host path under a
// fatal error names the file the host was asked for whenever the message's
// path does not name it as it stands.
TEST(FolderForms, FilePathsFollowTheFormOfTheirFolder) {
  ScratchDir d;
  std::filesystem::create_directories(d / "work");
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* name;
    std::string written;  // "@" for the scratch folder
    std::string kept;     // the WORK folder the configuration keeps
    std::string packet;   // a packet in it, as the messages name it
    std::string base;     // the MSGS file of an area on the folder
    std::string note;     // the host path under a fatal error naming the packet
  } cases[] = {
      {"POSIX folder", "@/work/", "@/work/", "@/work/P0000001.PKT", "@/work/MSGS", ""},
      {"POSIX folder without its '/'", "@/work", "@/work/", "@/work/P0000001.PKT", "@/work/MSGS",
       ""},
      {"POSIX folder in another letter case", "@/WORK/", "@/WORK/", "@/WORK/P0000001.PKT",
       "@/WORK/MSGS", "Host path: @/work/P0000001.PKT"},
      {"relative POSIX folder", "nope/", "nope/", "nope/P0000001.PKT", "nope/MSGS",
       "Host path: " + cwd + "/nope/P0000001.PKT"},
      {"DOS folder", "C:\\PCB\\WORK", "C:\\PCB\\WORK\\", "C:\\PCB\\WORK\\P0000001.PKT",
       "C:\\PCB\\WORK\\MSGS", "Host path: @/c/PCB/WORK/P0000001.PKT"},
      {"relative DOS folder", "pcb", "pcb\\", "pcb\\P0000001.PKT", "pcb\\MSGS",
       "Host path: " + cwd + "/pcb/P0000001.PKT"},
  };
  ::setenv("MARLVEX_DRIVE_C", (d / "c").c_str(), 1);
  const auto at = [&](std::string text) {
    for (std::size_t p; (p = text.find('@')) != std::string::npos;) text.replace(p, 1, d.path());
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg;
    const std::string written = at(c.written);
    ASSERT_TRUE(config::read_config_text(
                    "ORIGIN 2:280/1\nWORK " + written + "\nAREA 1 ECHO " + written + "\n", cfg)
                    .ok);
    EXPECT_EQ(cfg.work, at(c.kept));
    const std::string packet = cfg.work + "P0000001.PKT";
    EXPECT_EQ(packet, at(c.packet));
    EXPECT_EQ(host::join_path(cfg.areas[0].base_dir, cfg.areas[0].base_file), at(c.base));
    EXPECT_EQ(host_path_note(packet), at(c.note));
  }
  ::unsetenv("MARLVEX_DRIVE_C");
}

}  // namespace
}  // namespace marlvex::frame
