// AreaFix and the netmail folder behind the packet import, as a run wires them.
#include "import/netmail_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "areafix/hub.h"
#include "outbound/packets.h"
#include "import/import_phase.h"
#include "outbound/stored_message.h"

namespace marlvex::netmail {
namespace {

using testing::Hub;

// A packet from 2:280/4 with one netmail to AreaFix.
std::string areafix_packet(const std::string& subject, const std::string& text) {
  outbound::PacketHeader h;
  h.orig_zone = 2;
  h.orig_net = 280;
  h.orig_node = 4;
  h.dest_zone = 2;
  h.dest_net = 280;
  h.dest_node = 5;
  h.year = 1994;
  auto head = outbound::encode_packet_header(h);
  outbound::PackedMessage m;
  m.orig_net = 280;
  m.orig_node = 4;
  m.dest_net = 280;
  m.dest_node = 5;
  m.date = "07 Mar 94  08:00:00";
  m.to = "AreaFix";
  m.from = "Joe Sysop";
  m.subject = subject;
  std::vector<std::uint8_t> msg = outbound::encode_packed_message(m);
  return std::string(head.begin(), head.end()) + std::string(msg.begin(), msg.end()) + text +
         std::string(3, '\0');
}

TEST(ImportHooks, RequestsByPacketAndByFolderShareOneRun) {
  Hub hub;
  testing::write_bytes(hub.d / "work/0001.PKT", areafix_packet("secret", "+ECHO8\r"));
  outbound::StoredMessage h;
  h.from = "Joe Sysop";
  h.to = "AREAFIX";
  h.subject = "SECRET";
  h.date = "07 Mar 94  08:30:00";
  h.orig_net = 280;
  h.orig_node = 4;
  h.dest_net = 280;
  h.dest_node = 5;
  auto b = outbound::encode_stored_header(h);
  testing::write_bytes(hub.d / "mail/5.MSG",
                       std::string(b.begin(), b.end()) + "-ECHO1\r\n" + std::string(1, '\0'));

  import::ImportState state(hub.run);
  import::ImportHooks hooks(hub.folder, state);
  hooks.context.config_path = hub.ctx.config_path;
  state.areafix = &hooks;
  state.netmail_folder = &hooks;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  import::import_phase(hub.run, state);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();

  // The second request built on the first.
  EXPECT_NE(hub.config_text().find("NODE     2:280/4  2-3,5,8\r\n"), std::string::npos)
      << hub.config_text() << out << err;
  // Both answered, numbered above the folder's request, which is gone.
  EXPECT_EQ(hub.mail_files(), (std::vector<std::string>{"6.msg", "7.msg"}));
  std::vector<testing::BaseMessage> base = testing::read_base(hub.d / "netmail/MATRIX");
  ASSERT_EQ(base.size(), 4u);
  EXPECT_EQ(msgbase::trim_field(base[1].header.subject), "Re: Node change request");
  EXPECT_EQ(msgbase::trim_field(base[2].header.subject), "********");
  EXPECT_EQ(msgbase::trim_field(base[3].header.subject), "Re: Node change request");
  EXPECT_EQ(hub.run.cfg.net_mail_area().imported_this_run, 4);
}

}  // namespace
}  // namespace marlvex::netmail
