// SET NET_MAIL TOP counts the netmail folder's files as seen, without taking any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "areafix/hub.h"
#include "areas/state_file.h"
#include "host/clock.h"
#include "netmail/folder_import.h"
#include "outbound/stored_message.h"

namespace marlvex::netmail {
namespace {

using testing::Hub;
using testing::local_time;

// One command line and the NET_TOSS mode it runs under. moves_stamp picks the checks: either the
// stamp takes the newest file's date and time, or both of its words stay 0.
struct SetCase {
  const char* name;
  const char* net_toss;
  std::vector<std::string> args;
  bool moves_stamp;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetTop : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetTop, TheStampOfTheNewestFile) {
  const SetCase& c = GetParam();
  Hub hub;
  hub.write_config(hub.default_config() + "NET_TOSS " + c.net_toss + "\r\n");
  for (const char* area : {"echo1", "echo2", "echo3", "echo5", "high", "echo8"})
    testing::create_base(hub.d / (std::string(area) + "/MSGS"));
  outbound::StoredMessage h;
  h.to = "Sysop";
  h.dest_net = 280;
  h.dest_node = 5;
  auto b = outbound::encode_stored_header(h);
  const std::string msg = std::string(b.begin(), b.end()) + "Hello\r\n" + std::string(1, '\0');
  const std::time_t newest = local_time(1994, 3, 3, 10, 0);
  // The newest file is neither the first nor the highest number. 3.MSG has the same day as 2.MSG
  // but is an hour older (09:00 against 10:00), so a scan that keeps the last file, or compares
  // dates without times, gets the wrong stamp.
  for (const auto& [name, t] : {std::pair{"1.MSG", local_time(1994, 3, 1, 10, 0)},
                                std::pair{"2.MSG", newest}, std::pair{"3.MSG", newest - 3600}}) {
    testing::write_bytes(hub.d / ("mail/" + std::string(name)), msg);
    // The time is set after the write, because writing the file would set it to the present.
    testing::set_mtime(hub.d / ("mail/" + std::string(name)), t);
  }

  // The command gets just the folder and its arguments, so hub.run learns nothing from it; the
  // stamp has to come back through MARLVEX.CNF, which is loaded below.
  testing::RunResult r = testing::run_marlvex(hub.d.path(), c.args);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(hub.mail_files(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
  EXPECT_TRUE(testing::read_base(hub.d / "netmail/MATRIX").empty());

  std::string cnf = testing::read_bytes(hub.d / "MARLVEX.CNF");
  areas::load_last_read(testing::as_bytes(cnf), hub.run.cfg, hub.run.netmail_stamp);
  if (c.moves_stamp) {
    EXPECT_EQ(hub.run.netmail_stamp.date, host::dos_date(newest));
    EXPECT_EQ(hub.run.netmail_stamp.time, host::dos_time(newest));
    // The next import takes none of them.
    ::testing::internal::CaptureStdout();
    // The scan works from the stamp just loaded into hub.run, so an empty base shows that the
    // saved value really holds the three files back.
    scan_netmail_folder(hub.run, hub.ctx, true);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(hub.netmail_base().empty());
  } else {
    EXPECT_EQ(hub.run.netmail_stamp.date, 0);
    EXPECT_EQ(hub.run.netmail_stamp.time, 0);
  }
}

// The second row gives its words in lower case, so the command must not depend on case. The last
// gives a number instead of TOP, which must leave the stamp alone.
INSTANTIATE_TEST_SUITE_P(
    Commands, SetTop,
    ::testing::Values(SetCase{"NetMailTop", "PCBOARD", {"SET", "NET_MAIL", "TOP"}, true},
                      SetCase{"AllTopWithBoth", "BOTH", {"set", "all", "top"}, true},
                      SetCase{
                          "ANumberLeavesTheFolder", "PCBOARD", {"SET", "NET_MAIL", "0"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlvex::netmail
