// What Marlvex relies on in binkd, checked with two binkd instances on
// loopback: flow files of every flavour, "^" deleting the bundle, the exit
// code that says nothing about the session, DOS paths through ftrans, and
// how the receiver names what it stores.
#include "interop/binkd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/run_binary.h"

namespace marlvex::interop {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// Our system 2:280/1 calls its link 2:280/2, which listens; both sides
// know the session password.
class BinkdPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers_installed({"binkd"}));
    link_.link("2:280/1", "SECRET");
    ASSERT_TRUE(link_.listen());
    ours_.link("2:280/2", "SECRET", link_.port());
  }

  // A caller of its own (its own outbound and configuration) for 2:280/1.
  std::unique_ptr<Binkd> caller(const std::string& name, const std::string& password,
                                const std::string& outbound = "") {
    auto b = std::make_unique<Binkd>(dir_ / name, "2:280/1", outbound);
    b->link("2:280/2", password, link_.port());
    return b;
  }

  ScratchDir dir_;
  Binkd ours_{dir_ / "ours", "2:280/1"};
  Binkd link_{dir_ / "link", "2:280/2"};
};

// Writes a bundle into the outbound and a flow-file line for it, as
// Marlvex's EXPORT does.
void queue(const Binkd& from, const std::string& bundle, const std::string& bytes,
           const std::string& flow_line, const std::string& extension = "FLO") {
  write_bytes(bundle, bytes);
  const std::string flow = from.outbound() + "/" + flow_file_name("2:280/2", extension);
  write_bytes(flow, read_bytes(flow) + flow_line);
}

TEST_F(BinkdPair, FlowFilesOfEveryFlavourAndLineEndAreSentAndDeleted) {
  struct Case {
    const char* extension;
    const char* line_end;
  } cases[] = {{"FLO", "\r\n"}, {"HLO", "\r\n"}, {"CLO", "\r\n"}, {"DLO", "\r\n"}, {"flo", "\n"},
               {"hlo", "\n"},   {"clo", "\n"},   {"dlo", "\n"},   {"FLO", "\n"},   {"flo", "\r\n"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + (c.line_end[0] == '\r' ? " CR LF" : " LF"));
    const std::string name = "0000ffff.MO" + std::to_string(n++ % 10);
    const std::string bundle = ours_.outbound() + "/" + name;
    const std::string bytes = "bundle sent by " + std::string(c.extension);
    queue(ours_, bundle, bytes, "^" + bundle + c.line_end, c.extension);

    BinkdSession s = ours_.poll("2:280/2");
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    EXPECT_EQ(s.exit_code, 0);
    EXPECT_TRUE(s.ok()) << s.log;
    EXPECT_EQ(read_bytes(link_.inbound() + "/" + name), bytes) << s.log;
    EXPECT_EQ(file_names(ours_.outbound()), std::vector<std::string>{})
        << "the bundle (\"^\") and the flow file are deleted after sending";
    fs::remove(link_.inbound() + "/" + name);
  }
}

TEST_F(BinkdPair, ExitCodeIsZeroWhenTheSessionFails) {
  struct Case {
    const char* name;
    const char* password;
    bool nobody_listens;
  } cases[] = {{"wrong-password", "WRONG", false}, {"nobody-listens", "SECRET", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = std::make_unique<Binkd>(dir_ / c.name, "2:280/1");
    b->link("2:280/2", c.password, c.nobody_listens ? free_loopback_port() : link_.port());
    const std::string bundle = b->outbound() + "/0000ffff.MO0";
    queue(*b, bundle, "not sent", "^" + bundle + "\r\n");

    BinkdSession s = b->poll("2:280/2");
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    EXPECT_EQ(s.exit_code, 0) << "binkd's exit code does not tell a failed session";
    EXPECT_FALSE(s.ok()) << s.log;
    EXPECT_EQ(read_bytes(bundle), "not sent") << "a failed session keeps the bundle";
    EXPECT_EQ(read_bytes(b->outbound() + "/" + flow_file_name("2:280/2", "FLO")),
              "^" + bundle + "\r\n")
        << "and its flow-file line";
    EXPECT_EQ(file_names(link_.inbound()), std::vector<std::string>{});
  }
}

// The flow lines of a DOS-form PACKET folder (C:\...) name files binkd on
// Linux can only find through ftrans. Without a matching ftrans the line's
// file is missing: binkd logs it, still reports the session OK, and deletes
// the flow file, so that entry is lost while the bundle stays behind.
TEST_F(BinkdPair, DosPathsInFlowFilesAreFoundOnlyThroughFtrans) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> ftrans;  // "@" stands for the drive folder
    const char* line;
    const char* file;  // under the drive folder
    bool sent;
  } cases[] = {
      {"outbound-mapped",
       {{"C:\\OUT\\", "@/OUT/"}},
       "C:\\OUT\\0000FFFF.MO0",
       "OUT/0000FFFF.MO0",
       true},
      {"drive-and-separators",
       {{"C:\\", "@/"}, {"\\", "/"}},
       "C:\\FIDO\\OUT\\0000ffff.MO1",
       "FIDO/OUT/0000ffff.MO1",
       true},
      {"no-ftrans", {}, "C:\\OUT\\0000FFFF.MO2", "OUT/0000FFFF.MO2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string drive = dir_ / (std::string(c.name) + "/c");
    auto b = caller(std::string(c.name) + "/binkd", "SECRET", drive + "/OUT");
    for (auto [from, to] : c.ftrans) b->ftrans(from, to[0] == '@' ? drive + to.substr(1) : to);
    const std::string bundle = drive + "/" + c.file;
    fs::create_directories(fs::path(bundle).parent_path());
    queue(*b, bundle, "bundle", std::string("^") + c.line + "\r\n");
    const std::string name = fs::path(bundle).filename().string();

    BinkdSession s = b->poll("2:280/2");
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    EXPECT_TRUE(s.ok()) << s.log;
    EXPECT_FALSE(fs::exists(b->outbound() + "/" + flow_file_name("2:280/2", "FLO")))
        << "the flow file is deleted in either case";
    if (c.sent) {
      EXPECT_EQ(read_bytes(link_.inbound() + "/" + name), "bundle") << s.log;
      EXPECT_FALSE(fs::exists(bundle));
    } else {
      EXPECT_FALSE(fs::exists(link_.inbound() + "/" + name));
      EXPECT_TRUE(fs::exists(bundle)) << "the bundle stays, no longer listed anywhere";
      EXPECT_NE(s.log.find(std::string(c.line) + ": No such file or directory"), std::string::npos)
          << s.log;
    }
  }
}

// A received file keeps its name; a different file of that name gets a new
// name whose last character before the dot is the first free hexadecimal
// digit (so a bundle may arrive under a name that matches another node);
// one with the same name, size and time is taken as already received.
TEST_F(BinkdPair, InboundRenamesClashesAndSkipsWhatItHas) {
  const std::string bundle = ours_.outbound() + "/0000ffff.mo0";
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24);
  struct Case {
    const char* bytes;
    bool old_stamp;
    std::vector<std::string> inbound;
    const char* logged;
  } cases[] = {
      {"first", true, {"0000ffff.mo0"}, "rcvd: 0000ffff.mo0"},
      {"second!", false, {"0000fff0.mo0", "0000ffff.mo0"}, "/0000fff0.mo0"},
      {"third!!!", false, {"0000fff0.mo0", "0000fff1.mo0", "0000ffff.mo0"}, "/0000fff1.mo0"},
      {"first",
       true,
       {"0000fff0.mo0", "0000fff1.mo0", "0000ffff.mo0"},
       "already have 0000ffff.mo0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    queue(ours_, bundle, c.bytes, "^" + bundle + "\r\n");
    if (c.old_stamp) fs::last_write_time(bundle, stamp);
    BinkdSession s = ours_.poll("2:280/2");
    ASSERT_TRUE(s.ok()) << s.failure << s.log;
    EXPECT_EQ(file_names(link_.inbound()), c.inbound);
    EXPECT_NE(link_.log().find(c.logged), std::string::npos) << link_.log();
    EXPECT_EQ(file_names(ours_.outbound()), std::vector<std::string>{})
        << "sent or already there, the bundle leaves the outbound";
  }
  EXPECT_EQ(read_bytes(link_.inbound() + "/0000ffff.mo0"), "first");
  EXPECT_EQ(read_bytes(link_.inbound() + "/0000fff0.mo0"), "second!");
}

// Files from a caller the link has no password for go to the other
// inbound: a Marlvex FILE folder that is binkd's protected inbound only
// ever sees bundles from configured links.
TEST_F(BinkdPair, UnprotectedSessionsUseTheOtherInbound) {
  auto stranger = std::make_unique<Binkd>(dir_ / "stranger", "2:280/9");
  stranger->link("2:280/2", "", link_.port());
  const std::string bundle = stranger->outbound() + "/0000fff7.MO0";
  write_bytes(bundle, "from a stranger");
  write_bytes(stranger->outbound() + "/" + flow_file_name("2:280/2", "FLO"), "^" + bundle + "\r\n");

  BinkdSession s = stranger->poll("2:280/2");
  ASSERT_TRUE(s.ok()) << s.failure << s.log;
  EXPECT_EQ(file_names(link_.inbound()), std::vector<std::string>{});
  EXPECT_EQ(read_bytes(link_.insecure_inbound() + "/0000fff7.MO0"), "from a stranger");
}

}  // namespace
}  // namespace marlvex::interop
