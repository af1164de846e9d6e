/*
 * Checks the netmail message that write_file_attach leaves for a FrontDoor mailer, with the
 * bundle's path as its subject. Each test sets up the nodes and addresses of a BundleRun, calls
 * the function with a node index and an AKA index, and reads the new .msg file back from the mail
 * folder. The header is compared through encode_stored_header or decode_stored_header, and the
 * control lines as text once mask_serial has hidden the part that varies. Standard output is
 * captured because the function prints the name of the message.
 */
#include <gtest/gtest.h>

#include <regex>

#include "outbound/bundle.h"
#include "fixture.h"
#include "outbound/stored_message.h"

namespace marlvex::outbound {
namespace {

using marlvex::testing::read_bytes;
using testing::aka;
using testing::node;

// Replaces only the serial of the MSGID line, so the address before it still takes part in the
// comparison. A serial that is not exactly eight lower-case hex digits is left as it is, and the
// comparison with the eight X then fails.
std::string mask_serial(const std::string& text) {
  static const std::regex serial("(\x01MSGID: [^ ]+ )[0-9a-f]{8}\r\n");
  return std::regex_replace(text, serial, "$1XXXXXXXX\r\n");
}

std::string pid_line() {
  return std::string("\x01PID: Marlvex v1.2 ") + frame::version_suffix() + " \r\n\r\n";
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A node with a sysop name, which becomes the To name of the message. The name is held with a
// separate length, so the 10 must change along with the text "Node Sysop".
config::NodeEntry linked(config::FtnAddress a, config::FlowType type = config::FlowType::kNormal) {
  config::NodeEntry n = node(a);
  n.sysop_name = "Node Sysop";
  n.sysop_name_length = 10;
  n.flow_type = type;
  return n;
}

TEST(FileAttach, TheWholeMessage) {
  testing::BundleRun r;
  r.run.cfg.nodes = {linked({2, 280, 2, 0})};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(write_file_attach(r.run, r.folder, "C:\\OUT\\0000ffff.MO0", 0, -1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "FrontDoor: 2.msg\n");

  // The header is built on its own and encoded, so the comparison covers each byte of it,
  // including fields left at their defaults. The date is the fixture's fixed clock, and the
  // addresses are 2:280/1 from the fixture and 2:280/2 from the node.
  outbound::StoredMessage h;
  h.from = "Sysop Name";
  h.to = "Node Sysop";
  h.subject = "C:\\OUT\\0000ffff.MO0";
  h.date = "07 Mar 94  21:05:30";
  h.dest_node = 2;
  h.orig_node = 1;
  h.cost = 1;
  h.orig_net = 280;
  h.dest_net = 280;
  h.dest_zone = 2;
  h.orig_zone = 2;
  h.attribute = 0x0191;
  auto head = outbound::encode_stored_header(h);
  std::string expect(head.begin(), head.end());
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01FLAGS" would read the F as part of the escape. MSGID and PID need no split, as M and P
  // are not hex digits.
  expect +=
      "\x01MSGID: 2:280/1@fidonet XXXXXXXX\r\n\x01"
      "FLAGS KFS\r\n" +
      pid_line();
  // No body and no NUL: the message ends with the file.
  EXPECT_EQ(mask_serial(read_bytes(r.dir / "mail/2.msg")), expect);
  EXPECT_EQ(testing::file_names(r.dir / "mail"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(r.log(), "\r\n             FrontDoor: 2.msg");
}

struct FlowCase {
  const char* name;
  config::FlowType type;
  std::uint16_t attribute;
  const char* flags;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FileAttachFlow : public ::testing::TestWithParam<FlowCase> {};

// The flow type reaches the mailer in two ways. Against the normal 0x0191, crash adds bit 0x0002
// (0x0193) and hold adds bit 0x0200 (0x0391), both with unchanged FLAGS. Immediate keeps 0x0191
// and shows up only as IMM in the FLAGS line.
TEST_P(FileAttachFlow, AttributeAndFlags) {
  const FlowCase& c = GetParam();
  testing::BundleRun r;
  r.run.cfg.nodes = {linked({2, 280, 2, 0}, c.type)};
  ::testing::internal::CaptureStdout();
  write_file_attach(r.run, r.folder, "C:\\OUT\\0000ffff.MO0", 0, -1);
  ::testing::internal::GetCapturedStdout();
  auto bytes = bytes_of(read_bytes(r.dir / "mail/2.msg"));
  auto h = outbound::decode_stored_header(bytes);
  // Stops the test here when the header does not decode, since h is dereferenced below.
  ASSERT_TRUE(h);
  EXPECT_EQ(h->attribute, c.attribute);
  EXPECT_EQ(mask_serial(outbound::stored_message_text(bytes)),
            std::string("\x01MSGID: 2:280/1@fidonet XXXXXXXX\r\n") + c.flags + pid_line());
}

INSTANTIATE_TEST_SUITE_P(Types, FileAttachFlow,
                         ::testing::Values(FlowCase{"Normal", config::FlowType::kNormal, 0x0191,
                                                    "\x01"
                                                    "FLAGS KFS\r\n"},
                                           FlowCase{"Crash", config::FlowType::kCrash, 0x0193,
                                                    "\x01"
                                                    "FLAGS KFS\r\n"},
                                           FlowCase{"Hold", config::FlowType::kHold, 0x0391,
                                                    "\x01"
                                                    "FLAGS KFS\r\n"},
                                           FlowCase{"Immediate", config::FlowType::kImmediate,
                                                    0x0191,
                                                    "\x01"
                                                    "FLAGS IMM, KFS\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AddressCase {
  const char* name;
  config::FtnAddress main;
  config::FtnAddress node;
  int aka_index;
  // Expected origin in the header and the control lines before FLAGS.
  std::uint16_t orig_zone, orig_net, orig_node, orig_point, dest_point;
  const char* kludges;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class FileAttachAddress : public ::testing::TestWithParam<AddressCase> {};

// The control lines depend on both addresses. TOPT appears for a point as destination, FMPT for a
// point as sender, and INTL, destination first, when the zones differ. With AKA index 0 the origin
// is 3:33/100, so a node in zone 2 gets "INTL 2:280/2 3:33/100" although the main address shares
// its zone. The origin point still comes from the main address: 2:280/1.3 sending as that AKA has
// orig_point 3 and "FMPT 3".
TEST_P(FileAttachAddress, HeaderAndControlLines) {
  const AddressCase& c = GetParam();
  testing::BundleRun r;
  r.run.cfg.origin = c.main;
  r.run.cfg.akas = {aka(1, {3, 33, 100, 0}, "othernet")};
  r.run.cfg.nodes = {linked(c.node)};
  ::testing::internal::CaptureStdout();
  write_file_attach(r.run, r.folder, "C:\\OUT\\x.MO0", 0, c.aka_index);
  ::testing::internal::GetCapturedStdout();
  auto bytes = bytes_of(read_bytes(r.dir / "mail/2.msg"));
  auto h = outbound::decode_stored_header(bytes);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dest_zone, c.node.zone);
  EXPECT_EQ(h->dest_net, c.node.net);
  EXPECT_EQ(h->dest_node, c.node.node);
  EXPECT_EQ(h->dest_point, c.dest_point);
  EXPECT_EQ(h->orig_zone, c.orig_zone);
  EXPECT_EQ(h->orig_net, c.orig_net);
  EXPECT_EQ(h->orig_node, c.orig_node);
  EXPECT_EQ(h->orig_point, c.orig_point);
  EXPECT_EQ(mask_serial(outbound::stored_message_text(bytes)), std::string(c.kludges) +
                                                                  "\x01"
                                                                  "FLAGS KFS\r\n" +
                                                                  pid_line());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileAttachAddress,
    ::testing::Values(
        AddressCase{"OtherZone",
                    {2, 280, 1, 0},
                    {1, 105, 42, 0},
                    -1,
                    2,
                    280,
                    1,
                    0,
                    0,
                    "\x01INTL 1:105/42 2:280/1\r\n\x01MSGID: 2:280/1@fidonet XXXXXXXX\r\n"},
        AddressCase{"PointNodeToptBeforeIntl",
                    {2, 280, 1, 0},
                    {1, 105, 42, 7},
                    -1,
                    2,
                    280,
                    1,
                    0,
                    7,
                    "\x01TOPT 7\r\n\x01INTL 1:105/42 2:280/1\r\n"
                    "\x01MSGID: 2:280/1@fidonet XXXXXXXX\r\n"},
        AddressCase{"MainPoint",
                    {2, 280, 1, 3},
                    {2, 280, 2, 0},
                    -1,
                    2,
                    280,
                    1,
                    3,
                    0,
                    "\x01"
                    "FMPT 3\r\n\x01MSGID: 2:280/1@fidonet XXXXXXXX\r\n"},
        AddressCase{"AkaSendsPointFromMain",
                    {2, 280, 1, 3},
                    {3, 33, 5, 0},
                    0,
                    3,
                    33,
                    100,
                    3,
                    0,
                    "\x01"
                    "FMPT 3\r\n\x01MSGID: 3:33/100@othernet XXXXXXXX\r\n"},
        AddressCase{"AkaInAnotherZone",
                    {2, 280, 1, 0},
                    {2, 280, 2, 0},
                    0,
                    3,
                    33,
                    100,
                    0,
                    0,
                    "\x01INTL 2:280/2 3:33/100\r\n\x01MSGID: 3:33/100@othernet XXXXXXXX\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers continue after the highest message present, whatever the letter case of its extension:
// 5.MSG is there, so the two calls write 6.msg and 7.msg. The second call passes node index 1 and
// must not disturb the first message.
TEST(FileAttach, NodeWithoutSysopAndConsecutiveNumbers) {
  testing::BundleRun r;
  marlvex::testing::write_bytes(r.dir / "mail/5.MSG", "x");
  r.run.cfg.nodes = {node({2, 280, 2, 0}), linked({2, 280, 3, 0})};
  ::testing::internal::CaptureStdout();
  write_file_attach(r.run, r.folder, "C:\\OUT\\0000ffff.MO0", 0, -1);
  write_file_attach(r.run, r.folder, "C:\\OUT\\0000fffe.MO0", 1, -1);
  ::testing::internal::GetCapturedStdout();
  auto six = bytes_of(read_bytes(r.dir / "mail/6.msg"));
  auto seven = bytes_of(read_bytes(r.dir / "mail/7.msg"));
  ASSERT_GE(six.size(), outbound::kStoredHeaderSize);
  ASSERT_GE(seven.size(), outbound::kStoredHeaderSize);
  // Bytes 36 to 71 are the To name in the stored message layout; without a sysop name they are all
  // zero.
  EXPECT_EQ(std::vector<std::uint8_t>(six.begin() + 36, six.begin() + 72),
            std::vector<std::uint8_t>(36, 0));
  EXPECT_EQ(outbound::decode_stored_header(seven)->subject, "C:\\OUT\\0000fffe.MO0");
}

TEST(FileAttachDeathTest, APathTheSubjectCannotHoldIsFatal) {
  testing::BundleRun r;
  r.run.cfg.nodes = {linked({2, 280, 2, 0})};
  std::string path = "/" + std::string(60, 'd') + "/0000ffff.MO0";  // 74 characters
  // The death test runs the call in a child process, but the scratch folder is shared on disk. The
  // check after it therefore sees whatever the child left, and shows that the length is tested
  // before a message file is created.
  EXPECT_EXIT(write_file_attach(r.run, r.folder, path, 0, -1), ::testing::ExitedWithCode(1),
              "too long");
  EXPECT_TRUE(testing::file_names(r.dir / "mail").empty());
}

}  // namespace
}  // namespace marlvex::outbound
