// AreaFix and the netmail folder behind the packet import, as a run wires them.
#include "import/netmail_hooks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "areafix/hub.h"
#include "outbound/packets.h"
#include "import/import_phase.h"
#include "journal/intent.h"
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

// Forwards nothing; kills the run at one moment of a packet's commit.
struct KillAt : import::Forwarder {
  enum class Moment { kStaged, kStepsDone };
  explicit KillAt(Moment m) : at(m) {}
  void forward_message(frame::Run&, msgbase::InboundMessage&) override {}
  void finish_copies(frame::Run&, msgbase::InboundMessage&,
                     const std::vector<import::PathEntry>&) override {}
  void stage_durable(frame::Run&) override {
    if (at == Moment::kStaged) ::raise(SIGKILL);
  }
  void records_written() override {
    if (at == Moment::kStepsDone) ::raise(SIGKILL);
  }
  Moment at;
};

std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
  return names;
}

// A request in a packet whose run is killed in the packet's commit is
// answered once. Killed with the new MARLVEX.CFG and the reply written
// beside their places, before the commit, the next run removes them and
// tosses the packet again; killed once the record is committed and its
// steps are done but for the packet's removal, the next run removes the
// packet, which is not tossed again.
TEST(ImportHooks, ARequestOfARunKilledInItsCommitIsAnsweredOnce) {
  for (KillAt::Moment at : {KillAt::Moment::kStaged, KillAt::Moment::kStepsDone}) {
    const bool committed = at == KillAt::Moment::kStepsDone;
    Hub hub;
    testing::write_bytes(hub.d / "work/0001.PKT", areafix_packet("secret", "+ECHO8\r"));
    const std::string config_before = hub.config_text();
    auto toss = [&](import::Forwarder* forwarder) {
      import::ImportState state(hub.run);
      import::ImportHooks hooks(hub.folder, state);
      hooks.context.config_path = hub.ctx.config_path;
      state.areafix = &hooks;
      state.forwarder = forwarder;
      import::import_phase(hub.run, state);
    };
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      std::freopen("/dev/null", "w", stdout);
      KillAt kill(at);
      toss(&kill);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << committed;
    std::optional<journal::Intent> left = journal::read_intent();
    ASSERT_TRUE(left) << committed;
    EXPECT_EQ(left->committed, committed);
    // Before the commit, the new MARLVEX.CFG and the reply wait beside their
    // places; after it, they are in place.
    EXPECT_EQ(hub.config_text() == config_before, !committed);
    EXPECT_EQ(temporary_files(hub.d / "mail").size(), committed ? 0u : 1u);
    EXPECT_EQ(hub.mail_files().size(), 1u);

    // The next run.
    ::testing::internal::CaptureStdout();
    journal::recover(hub.run);
    toss(nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(hub.d / journal::kIntentFile)) << committed;
    EXPECT_EQ(temporary_files(hub.d.path()), std::vector<std::string>{}) << committed;
    EXPECT_EQ(temporary_files(hub.d / "mail"), std::vector<std::string>{}) << committed;
    EXPECT_EQ(hub.mail_files(), std::vector<std::string>{"2.msg"}) << committed << out;
    EXPECT_NE(hub.config_text().find("NODE     2:280/4  1-3,5,8\r\n"), std::string::npos)
        << committed << hub.config_text();
    int requests = 0, copies = 0;
    for (const testing::BaseMessage& m : testing::read_base(hub.d / "netmail/MATRIX")) {
      requests += msgbase::trim_field(m.header.to) == "AREAFIX";
      copies += msgbase::trim_field(m.header.from) == "MARLVEX(AREAFIX)";
    }
    EXPECT_EQ(requests, 1) << committed;
    EXPECT_EQ(copies, 1) << committed;
    EXPECT_FALSE(std::filesystem::exists(hub.d / "work/0001.PKT")) << committed;
  }
}

}  // namespace
}  // namespace marlvex::netmail
