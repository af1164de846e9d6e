// The netmail packet in the outbound: made with its header, extended with one
// terminator at the end, never damaged, and sound whenever a run is killed.
#include "outbound/netmail_packet.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/run_binary.h"

namespace marlvex::outbound {
namespace {

namespace fs = std::filesystem;

// Only the destination node is filled in, as one byte, so it must stay below 256. The net bytes
// stay zero, since the code under test is not expected to compare the header with the flag's
// address.
std::string header_for(std::uint16_t dest_node) {
  std::string h(kPacketHeaderSize, '\0');
  h[2] = static_cast<char>(dest_node);
  h[kPacketTypeOffset] = 2;
  h[24] = static_cast<char>(0xFE);
  return h;
}

// The default date has 19 characters and fills its 20-byte field with the NUL. Callers can pass a
// longer subject or date to break the format on purpose.
std::string message(const std::string& text, const std::string& subject = "Subj",
                    const std::string& date = "07 Mar 25  14:05:09") {
  // The length is given so that the zero byte of the message type is kept; the literal alone would
  // end before it.
  std::string m = std::string("\x02\x00", 2) + std::string(12, '\x01');
  m += date + '\0';
  m += std::string("To") + '\0' + "From" + '\0' + subject + '\0' + text + '\0';
  return m;
}

// The size goes along with the pointer, since packets are full of zero bytes that would end a C
// string.
util::Bytes bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Built with a length, because "\0\0" taken as a C string is empty and would turn the terminator
// checks into nothing.
const std::string kEnd("\0\0", 2);

TEST(PacketTerminator, SoundAndUnsoundPackets) {
  const std::string h = header_for(1);
  const std::string m1 = message("\x01INTL 1:105/42 2:280/1\rHello\r");
  const std::string m2 = message("Second\r");
  struct Case {
    const char* what;
    std::string packet;
    bool sound;
  };
  // This packet is sound except for its type byte, so that byte alone must cause the refusal.
  std::string wrong_type = h + m1 + kEnd;
  wrong_type[kPacketTypeOffset] = 1;
  // A packet is sound when whole messages follow the header and one terminator ends the file
  // exactly. The cut at 40 bytes falls inside the sender's name: 14 fixed bytes, 20 for the date,
  // 3 for "To" and its NUL, then 3 letters of "From". A subject may have 71 characters, 72 bytes
  // with its NUL.
  const Case cases[] = {
      {"empty packet", h + kEnd, true},
      {"two messages", h + m1 + m2 + kEnd, true},
      {"no terminator", h + m1, false},
      {"cut inside a message", h + m1.substr(0, 40), false},
      {"only half a terminator", h + m1 + std::string(1, '\0'), false},
      {"bytes after the terminator", h + m1 + kEnd + "x", false},
      {"a second terminator", h + m1 + kEnd + kEnd, false},
      // A message with an empty subject and text ends in two zero bytes: a
      // check of the last two bytes alone would cut into it.
      {"ends in a message's zero bytes", h + message("", ""), false},
      {"message type not 2", h + std::string("\x03\x00", 2) + m1.substr(2) + kEnd, false},
      {"packet type not 2", wrong_type, false},
      {"header only", h, false},
      {"short header", h.substr(0, 40) + kEnd, false},
      {"date of 20 bytes without its NUL", h + message("x", "s", std::string(20, 'D')) + kEnd,
       false},
      {"subject of 71 characters", h + message("x", std::string(71, 'S')) + kEnd, true},
      {"subject of 72 characters", h + message("x", std::string(72, 'S')) + kEnd, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto end = packet_terminator(bytes(c.packet));
    EXPECT_EQ(end.has_value(), c.sound);
    if (end) {
      // The result is the offset of the terminator's first byte, where the next message has to go.
      // For the empty packet that is right after the header.
      EXPECT_EQ(*end, c.packet.size() - 2);
    }
  }
}

class AppendNetmailTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "outb"); }
  // Taking the flag also makes the node's folder, so tests call this before they write a packet
  // into outb.001 themselves. The flag is handed to the caller and stays held for as long as the
  // caller keeps it.
  BusyFlag flag(config::FtnAddress a = {1, 105, 42, 0}) {
    PlaceResult r = node_outbound(dir_ / "outb", 2, a);
    EXPECT_EQ(r.error, PlaceError::kNone);
    BusyFlag f = BusyFlag::take(r.where);
    EXPECT_TRUE(f.held());
    return f;
  }
  // The crash packet of flag()'s default address, 1:105/42; other addresses and flavours need
  // their own path.
  std::string packet_path() const { return dir_ / "outb.001/0069002a.cut"; }
  testing::ScratchDir dir_;
};

TEST_F(AppendNetmailTest, MadeWithItsHeaderThenExtendedWithOneTerminator) {
  BusyFlag f = flag();
  const std::string m1 = message("one\r"), m2 = message("two\r"), m3 = message("three\r");
  AppendResult r = append_netmail(f, Flavour::kCrash, bytes(header_for(42)), bytes(m1));
  ASSERT_EQ(r.status, AppendStatus::kWritten);
  EXPECT_EQ(r.path, packet_path());
  // The caller passes no terminator; append_netmail adds it.
  EXPECT_EQ(testing::read_bytes(packet_path()), header_for(42) + m1 + kEnd);

  // A later append keeps the packet's own header and gets no second one.
  r = append_netmail(f, Flavour::kCrash, bytes(header_for(99)), bytes(m2 + m3));
  ASSERT_EQ(r.status, AppendStatus::kWritten);
  // The old terminator is replaced, not followed: left in place, it would end the packet before
  // m2. One call may carry several messages, here m2 and m3, and the header for node 99 is dropped
  // because the file already has one.
  EXPECT_EQ(testing::read_bytes(packet_path()), header_for(42) + m1 + m2 + m3 + kEnd);
  EXPECT_FALSE(fs::exists(packet_path() + ".tmp"));

  // Another flavour is another packet.
  ASSERT_EQ(append_netmail(f, Flavour::kNormal, bytes(header_for(42)), bytes(m1)).status,
            AppendStatus::kWritten);
  EXPECT_EQ(testing::read_bytes(dir_ / "outb.001/0069002a.out"), header_for(42) + m1 + kEnd);
}

TEST_F(AppendNetmailTest, APacketInUpperCaseIsTheOneExtended) {
  BusyFlag f = flag();
  const std::string old = header_for(42) + message("old\r") + kEnd;
  testing::write_bytes(dir_ / "outb.001/0069002A.CUT", old);
  const std::string m = message("new\r");
  AppendResult r = append_netmail(f, Flavour::kCrash, bytes(header_for(42)), bytes(m));
  ASSERT_EQ(r.status, AppendStatus::kWritten);
  // The new message starts where the old two-byte terminator stood, and the file keeps its
  // upper-case name. A second packet in lower case would split the node's mail between two files.
  EXPECT_EQ(testing::read_bytes(dir_ / "outb.001/0069002A.CUT"),
            old.substr(0, old.size() - 2) + m + kEnd);
  EXPECT_FALSE(fs::exists(packet_path()));
}

TEST_F(AppendNetmailTest, AnUnsoundPacketIsLeftAsItIs) {
  BusyFlag f = flag();
  // An existing file of zero length counts as damaged too. It is not treated as a missing packet
  // and does not get a new header.
  const std::string unsound[] = {
      header_for(42) + message("cut off"),
      header_for(42) + message("", ""),
      header_for(42) + message("x\r") + kEnd + "junk",
      std::string(10, 'x'),
      "",
  };
  for (const auto& old : unsound) {
    SCOPED_TRACE(old.size());
    testing::write_bytes(packet_path(), old);
    AppendResult r = append_netmail(f, Flavour::kCrash, bytes(header_for(42)), bytes(message("m")));
    EXPECT_EQ(r.status, AppendStatus::kDamaged);
    // The old bytes must be untouched, even the junk: nothing is repaired, cut off or overwritten.
    EXPECT_EQ(testing::read_bytes(packet_path()), old);
    EXPECT_FALSE(fs::exists(packet_path() + ".tmp"));
  }
}

TEST_F(AppendNetmailTest, RefusedInputsWriteNothing) {
  BusyFlag held = flag();
  const std::string m = message("m\r");
  std::string bad_type = header_for(42);
  bad_type[kPacketTypeOffset] = 1;
  struct Case {
    const char* what;
    std::string header, messages;
    AppendStatus status;
  };
  // The messages must end exactly at a message's last NUL. A terminator of the caller's own is
  // refused, because append_netmail adds one and the packet would then have two.
  const Case cases[] = {
      {"short header", header_for(42).substr(0, 57), m, AppendStatus::kBadHeader},
      {"header of another type", bad_type, m, AppendStatus::kBadHeader},
      {"no messages", header_for(42), "", AppendStatus::kNoMessages},
      {"a message without its NUL", header_for(42), m.substr(0, m.size() - 1),
       AppendStatus::kBadMessages},
      {"messages with a terminator", header_for(42), m + kEnd, AppendStatus::kBadMessages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is held throughout the loop, so each refusal comes from the input and not from a
    // missing right to write.
    EXPECT_EQ(append_netmail(held, Flavour::kCrash, bytes(c.header), bytes(c.messages)).status,
              c.status);
    EXPECT_FALSE(fs::exists(packet_path()));
  }

  // A flag that binkd holds gives no right to write, nor does a released one.
  testing::write_bytes(dir_ / "outb.001/0069002b.bsy", "1\n");
  // Node 43 is 2b in hex, so this address meets the foreign flag written just above.
  PlaceResult other = node_outbound(dir_ / "outb", 2, {1, 105, 43, 0});
  BusyFlag busy = BusyFlag::take(other.where);
  ASSERT_EQ(busy.state(), BusyState::kBusy);
  EXPECT_EQ(append_netmail(busy, Flavour::kCrash, bytes(header_for(43)), bytes(m)).status,
            AppendStatus::kNotHeld);
  EXPECT_FALSE(fs::exists(dir_ / "outb.001/0069002b.cut"));
  // The flag object lives on after release(), but it no longer gives the right to write;
  // append_netmail has to check its state and not merely be given one.
  held.release();
  EXPECT_EQ(append_netmail(held, Flavour::kCrash, bytes(header_for(42)), bytes(m)).status,
            AppendStatus::kNotHeld);
  EXPECT_FALSE(fs::exists(packet_path()));
}

TEST_F(AppendNetmailTest, AFailedWriteLeavesTheOldPacketAndTellsWhy) {
  BusyFlag f = flag();
  const std::string old = header_for(42) + message("old\r") + kEnd;
  testing::write_bytes(packet_path(), old);
  // The temporary file cannot be made: a folder stands in its place.
  fs::create_directories(packet_path() + ".tmp");
  AppendResult r = append_netmail(f, Flavour::kCrash, bytes(header_for(42)), bytes(message("m")));
  EXPECT_EQ(r.status, AppendStatus::kIoError);
  // Opening a folder for writing fails with EISDIR, and that cause must reach the caller along
  // with the status.
  EXPECT_EQ(r.error, EISDIR);
  // The new packet is built in the temporary file, so a failure there cannot touch the old one.
  EXPECT_EQ(testing::read_bytes(packet_path()), old);
}

TEST_F(AppendNetmailTest, AWriteThatDoesNotFitLeavesTheOldPacket) {
  // Writes to /dev/full fail with ENOSPC; systems without that device skip the test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  BusyFlag f = flag();
  const std::string old = header_for(42) + message("old\r") + kEnd;
  testing::write_bytes(packet_path(), old);
  // Every write into the temporary file fails as on a full disk.
  fs::create_symlink("/dev/full", packet_path() + ".tmp");
  AppendResult r = append_netmail(f, Flavour::kCrash, bytes(header_for(42)),
                                  bytes(message(std::string(70000, 'x'))));
  EXPECT_EQ(r.status, AppendStatus::kIoError);
  EXPECT_EQ(r.error, ENOSPC);
  EXPECT_EQ(testing::read_bytes(packet_path()), old);
}

// A child appends without pause and is killed at a different moment each round. Whatever file it
// leaves must be a whole packet, or later mail for the node would be refused as damaged.
TEST_F(AppendNetmailTest, AKilledAppendNeverLeavesAnUnsoundPacket) {
  const std::string text(200000, 'x');
  // The delay grows from 1000 to 29500 microseconds (1000 + 19 * 1500), so the kills fall at
  // different points of an append. The packet is kept between rounds and can grow from one to the
  // next.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    pid_t child = ::fork();
    if (child == 0) {
      PlaceResult r = node_outbound(dir_ / "outb", 2, {1, 105, 42, 0});
      // The child never leaves this loop, so it cannot run on into the rest of the test.
      for (;;) {
        // A killed child can leave its flag behind. The parent has waited for that child, so its
        // PID is gone, and the next round's take() can clear the flag as stale.
        BusyFlag f = BusyFlag::take(r.where);
        if (f.held())
          append_netmail(f, Flavour::kCrash, bytes(header_for(42)), bytes(message(text)));
      }
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 1500));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A kill before the first packet was in place leaves no file, which is a valid outcome.
    if (!fs::exists(packet_path())) continue;
    std::string packet = testing::read_bytes(packet_path());
    ASSERT_TRUE(packet_terminator(bytes(packet)).has_value()) << packet.size();
  }
}

}  // namespace
}  // namespace marlvex::outbound
