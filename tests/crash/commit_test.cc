// What a killed import leaves in a base, taken up by the next IMPORT: the
// messages it appended past the ones the header numbers count (the last one
// perhaps half-written), and in an area with duplicate checking the list it
// put aside for numbers that were, or were not, written. Each case makes the
// leftovers in a small installation (2:100/9, link 2:100/2, ECHO1 plain and
// ECHO2 with duplicate checking) and runs the real binary.
#include <gtest/gtest.h>

#include "crash/crash_hub.h"

namespace marlvex::testing::crash {
namespace {

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"in", "work", "echo1", "echo2", "net", "lost"})
      fs::create_directories(d / sub);
    for (const char* base : {"echo1/MSGS", "echo2/MSGS", "net/MATRIX", "lost/LOST"})
      ASSERT_TRUE(run_ok(kPcbmsg, {"create", d / base}, d.path()));
    write_bytes(d / "MARLVEX.CFG",
                "ORIGIN 2:100/9\nNETWORK ON\nFILE " + d / "in" + "\nWORK " + d / "work" +
                    "\nNET_MAIL " + d / "net" + "\nLOST_MAIL " + d / "lost" + "\nAREA 1 ECHO1 " +
                    d / "echo1" + "\nAREA 2 ECHO2 " + d / "echo2" + " DUPE\nNODE 2:100/2 1,2\n");
  }

  void import(const std::string& packet, const std::vector<TestMessage>& messages) {
    write_bytes(d / ("work/" + packet), packet_of(messages, header_from(2)));
    RunResult r = run_marlvex(d.path(), {"IMPORT"}, {kNow});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_FALSE(fs::exists(d / ("work/" + packet)));
  }

  void post(const std::string& base, const std::string& subject, const std::string& text) {
    ASSERT_TRUE(run_ok(kPcbmsg, {"post", d / base, "--subject", subject}, d.path(), text));
  }

  std::vector<std::string> subjects(const std::string& base) {
    RunResult check = run_program(kPcbmsg, {"check", d / base}, d.path());
    EXPECT_EQ(check.out, "OK\n") << base << ": " << check.err;
    std::vector<std::string> s;
    for (const StoredMessage& m : read_base(d / base)) s.push_back(trimmed(m.header.subject));
    return s;
  }

  ScratchDir d;
};

TEST_F(Commit, HalfWrittenTailOfAKilledWriterIsCutOff) {
  const std::string text(300, 'x');  // four blocks with the header
  for (const char* s : {"ONE", "TWO", "THREE"}) post("echo1/MSGS", s, text);
  const std::string counted = read_bytes(d / "echo1/MSGS");
  // Two more messages, then the header numbers as they were, and the last
  // message cut two blocks short: what a writer killed before its numbers
  // leaves.
  post("echo1/MSGS", "ORPHAN1", text);
  post("echo1/MSGS", "ORPHAN2", text);
  std::string msgs = read_bytes(d / "echo1/MSGS");
  msgs.replace(0, 128, counted.substr(0, 128));
  write_bytes(d / "echo1/MSGS", msgs.substr(0, msgs.size() - 300));

  import("P1.PKT", {from_link("ECHO1", "NEW1"), from_link("ECHO1", "NEW2")});
  EXPECT_EQ(subjects("echo1/MSGS"),
            (std::vector<std::string>{"ONE", "TWO", "THREE", "NEW1", "NEW2"}));
  std::string after = read_bytes(d / "echo1/MSGS");
  EXPECT_EQ(after.substr(128, counted.size() - 128), counted.substr(128))
      << "the counted messages stay as they were";
  EXPECT_EQ(read_bytes(d / "echo1/MSGS.NDX").size(), 5u * 4);
}

TEST_F(Commit, MessageTheBaseCountsPastItsLastNumberStays) {
  for (const char* s : {"ONE", "TWO", "THREE"}) post("echo1/MSGS", s, "Some text\n");
  // Message 2 copied to the end of the file and its index entry moved
  // there, as an editor of the BBS may do: it is counted, so it stays.
  std::string msgs = read_bytes(d / "echo1/MSGS");
  std::string index = read_bytes(d / "echo1/MSGS.NDX");
  auto entry = msgbase::decode_index_entry(
      std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>(index.data()) + 4, 4));
  std::int64_t at = msgbase::block_offset(entry.header_block);
  std::string copy = msgs.substr(at, 256);
  auto moved = msgbase::encode_index_entry({static_cast<std::int32_t>(msgs.size() / 128 + 1)});
  index.replace(4, 4, std::string(moved.begin(), moved.end()));
  write_bytes(d / "echo1/MSGS", msgs + copy);
  write_bytes(d / "echo1/MSGS.NDX", index);
  ASSERT_EQ(subjects("echo1/MSGS"), (std::vector<std::string>{"ONE", "TWO", "THREE"}));

  import("P1.PKT", {from_link("ECHO1", "NEW1")});
  EXPECT_EQ(subjects("echo1/MSGS"), (std::vector<std::string>{"ONE", "TWO", "THREE", "NEW1"}));
  EXPECT_EQ(read_bytes(d / "echo1/MSGS").substr(0, msgs.size() + copy.size()).substr(128),
            (msgs + copy).substr(128));
}

// The duplicate area after packet A (three messages) and after packet B
// (two more), and the leftovers of a run killed while it stored B.
class DupeCommit : public Commit {
 protected:
  void SetUp() override {
    Commit::SetUp();
    a_ = {from_link("ECHO2", "A1"), from_link("ECHO2", "A2"), from_link("ECHO2", "A3")};
    b_ = {from_link("ECHO2", "B1"), from_link("ECHO2", "B2")};
    import("P1.PKT", a_);
    after_a_ = snapshot();
    import("P2.PKT", b_);
    after_b_ = snapshot();
    std::string index = after_b_.at("MSGS.NDX");
    last_block_ =
        msgbase::decode_index_entry(
            std::span<const std::uint8_t, 4>(
                reinterpret_cast<const std::uint8_t*>(index.data()) + index.size() - 4, 4))
            .header_block;
    pending_ = d / ("echo2/MSGS.DUP.5." + std::to_string(last_block_));
  }

  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> s;
    for (const char* f : {"MSGS", "MSGS.NDX", "MSGS.DUP"})
      s[f] = read_bytes(d / ("echo2/" + std::string(f)));
    return s;
  }

  // B's messages stored, the list of A in place and the list with B's keys
  // put aside; numbers_written says whether the numbers counting B made it.
  void killed_while_storing_b(bool numbers_written) {
    std::string msgs = after_b_.at("MSGS");
    if (!numbers_written) msgs.replace(0, 12, after_a_.at("MSGS").substr(0, 12));
    write_bytes(d / "echo2/MSGS", msgs);
    write_bytes(d / "echo2/MSGS.NDX", after_b_.at("MSGS.NDX"));
    write_bytes(d / "echo2/MSGS.DUP", after_a_.at("MSGS.DUP"));
    write_bytes(pending_, after_b_.at("MSGS.DUP"));
  }

  std::vector<std::string> lost() {
    std::vector<std::string> s;
    for (const StoredMessage& m : read_base(d / "lost/LOST"))
      s.push_back(m.text.substr(0, m.text.find('\xE3')) + " " + trimmed(m.header.subject));
    return s;
  }

  std::vector<TestMessage> a_, b_;
  std::map<std::string, std::string> after_a_, after_b_;
  std::int32_t last_block_ = 0;
  std::string pending_;
};

TEST_F(DupeCommit, ListPutAsideForNumbersNeverWrittenIsDropped) {
  killed_while_storing_b(false);
  import("P2.PKT", b_);
  EXPECT_EQ(subjects("echo2/MSGS"), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2"}));
  EXPECT_EQ(lost(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(pending_));
  EXPECT_EQ(read_bytes(d / "echo2/MSGS.DUP"), after_b_.at("MSGS.DUP"));
}

TEST_F(DupeCommit, ListPutAsideForNumbersThatWereWrittenIsTaken) {
  killed_while_storing_b(true);
  import("P2.PKT", b_);
  EXPECT_EQ(subjects("echo2/MSGS"), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2"}));
  EXPECT_EQ(lost(),
            (std::vector<std::string>{"DUPLICATE - AREA: ECHO2 B1", "DUPLICATE - AREA: ECHO2 B2"}));
  EXPECT_FALSE(fs::exists(pending_));
  EXPECT_EQ(read_bytes(d / "echo2/MSGS.DUP"), after_b_.at("MSGS.DUP"));
}

TEST_F(DupeCommit, NumbersReachedByTheBbsDoNotTakeTheList) {
  killed_while_storing_b(false);
  // The BBS posts two messages before the next import: the high number is
  // the one the list waits for, but its message is the BBS's.
  post("echo2/MSGS", "BBS1", "From the BBS\n");
  post("echo2/MSGS", "BBS2", "From the BBS\n");
  import("P2.PKT", b_);
  EXPECT_EQ(subjects("echo2/MSGS"),
            (std::vector<std::string>{"A1", "A2", "A3", "BBS1", "BBS2", "B1", "B2"}));
  EXPECT_EQ(lost(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(pending_));
}

}  // namespace
}  // namespace marlvex::testing::crash
