// The intent record: a record survives only whole, every step can be
// carried out again with the same result, and the next run finishes a
// committed record and drops an uncommitted one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "journal/intent.h"
#include "msgbase/base_format.h"
#include "support/run_binary.h"

namespace marlvex::journal {
namespace {

using testing::read_bytes;
using testing::run_marlvex;
using testing::ScratchDir;
using testing::write_bytes;

std::array<std::uint8_t, kBaseNumbersBytes> numbers(std::int32_t high, std::int32_t low,
                                                    std::int32_t active) {
  auto block = msgbase::encode_msg_base_header({high, low, active});
  std::array<std::uint8_t, kBaseNumbersBytes> n{};
  std::copy_n(block.begin(), n.size(), n.begin());
  return n;
}

std::string header_of(const std::string& msgs) { return read_bytes(msgs).substr(0, 12); }

std::string as_text(const std::array<std::uint8_t, kBaseNumbersBytes>& n) {
  return std::string(n.begin(), n.end());
}

Intent sample_intent() {
  Intent in;
  in.committed = true;
  in.undo.push_back(cut_step("/out/00640004.out", 58, host::FileId{3, 99}));
  in.redo.push_back(base_numbers_step("/bases/echo1/MSGS", numbers(5, 1, 5), numbers(9, 1, 9),
                                      true));
  in.redo.push_back(write_file_step("/out/07210521.FWD", {'M', 'V', 'F', 'W', 0, 1}));
  in.redo.push_back(rename_step("/i/MARLVEX.CNF.77.tmp", "/i/MARLVEX.CNF"));
  in.redo.push_back(remove_step("/work/P0000001.PKT", host::FileId{8, 1234}, 4096));
  return in;
}

TEST(IntentRecord, WholeRecordReadsBackAsWritten) {
  const Intent in = sample_intent();
  std::optional<Intent> out = decode_intent(encode_intent(in));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->committed);
  ASSERT_EQ(out->undo.size(), 1u);
  ASSERT_EQ(out->redo.size(), 4u);
  EXPECT_EQ(out->undo[0].kind, StepKind::kCut);
  EXPECT_EQ(out->undo[0].length, 58);
  EXPECT_EQ(out->undo[0].identity, (host::FileId{3, 99}));
  EXPECT_EQ(out->redo[0].before, numbers(5, 1, 5));
  EXPECT_EQ(out->redo[0].after, numbers(9, 1, 9));
  EXPECT_TRUE(out->redo[0].lock);
  EXPECT_EQ(out->redo[1].data, (std::vector<std::uint8_t>{'M', 'V', 'F', 'W', 0, 1}));
  EXPECT_EQ(out->redo[2].target, "/i/MARLVEX.CNF");
  EXPECT_EQ(out->redo[3].size, 4096);
  EXPECT_FALSE(out->redo[3].lock);
}

// A record cut off at any length, or changed in any byte, counts as none:
// it was being written when the run died, before its commit.
TEST(IntentRecord, CutOrGarbledRecordCountsAsNone) {
  const std::vector<std::uint8_t> whole = encode_intent(sample_intent());
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(decode_intent(std::span(whole).first(n))) << "cut at " << n;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::vector<std::uint8_t> b = whole;
    b[i] ^= 0x20;
    EXPECT_FALSE(decode_intent(b)) << "byte " << i;
  }
  std::vector<std::uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(decode_intent(longer));
}

// The file holds the record and then zeros: a record is good there only so.
TEST(IntentRecord, RecordInTheFileIsFollowedByZerosOnly) {
  const std::vector<std::uint8_t> whole = encode_intent(sample_intent());
  std::vector<std::uint8_t> padded = whole;
  padded.resize(4096, 0);
  std::optional<Intent> out = decode_padded_intent(padded);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->redo.size(), 4u);
  EXPECT_TRUE(decode_padded_intent(whole)) << "no padding at all";
  for (std::size_t at : {whole.size(), whole.size() + 1, padded.size() - 1}) {
    std::vector<std::uint8_t> b = padded;
    b[at] = 'M';
    EXPECT_FALSE(decode_padded_intent(b)) << "byte " << at << " after the record";
  }
  EXPECT_FALSE(decode_padded_intent(std::span(whole).first(whole.size() - 1)));
}

// Runs the test inside a folder, as a run works inside its installation.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Each record is written over the last one in place. A shorter one over a
// longer one reads back alone, and the file keeps its length (the sync then
// writes data only); a longer one grows it by whole blocks.
TEST(IntentRecord, RecordWrittenOverTheLastOneReadsBackAlone) {
  ScratchDir d;
  InFolder in(d.path());
  frame::Run run;
  Intent longer = sample_intent();
  longer.redo.push_back(write_file_step("/out/AREAS.BBS", std::vector<std::uint8_t>(5000, 'a')));
  const auto length = [] { return std::filesystem::file_size(kIntentFile); };

  write_intent(run, longer);
  const std::uintmax_t grown = length();
  EXPECT_EQ(grown % 4096, 0u);
  EXPECT_GE(grown, encode_intent(longer).size());
  std::optional<Intent> back = read_intent();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->redo.size(), 5u);
  EXPECT_EQ(back->redo[4].data.size(), 5000u);

  Intent shorter;
  shorter.undo.push_back(cut_step("/out/00640004.out", 58));
  write_intent(run, shorter);
  EXPECT_EQ(length(), grown);
  back = read_intent();
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->committed);
  ASSERT_EQ(back->undo.size(), 1u);
  EXPECT_EQ(back->undo[0].length, 58);
  EXPECT_TRUE(back->redo.empty());

  // Retired, the record reads as none; the next one is written over it.
  retire_intent();
  EXPECT_FALSE(read_intent());
  write_intent(run, longer);
  back = read_intent();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->redo.size(), 5u);
  remove_retired_intent();
  EXPECT_TRUE(std::filesystem::exists(kIntentFile)) << "a whole record stays";
  retire_intent();
  remove_retired_intent();
  EXPECT_FALSE(std::filesystem::exists(kIntentFile));
}

class Steps : public ::testing::Test {
 protected:
  ScratchDir dir_;
  frame::Run run_;
  std::string at(const std::string& name) { return dir_ / name; }
  // Carries the steps out twice: the second time must change nothing.
  void twice(const std::vector<Step>& steps, int failures = 0) {
    EXPECT_EQ(carry_out(run_, steps), failures);
    EXPECT_EQ(carry_out(run_, steps), failures);
  }
};

TEST_F(Steps, EachStepCarriedOutAgainGivesTheSameResult) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<std::vector<Step>()> prepare;
    std::function<void()> check;
  };
  const std::vector<Case> cases{
      {"a staged file renamed into place",
       [&] {
         write_bytes(at("A.tmp"), "new");
         write_bytes(at("A"), "old");
         return std::vector<Step>{rename_step(at("A.tmp"), at("A"))};
       },
       [&] {
         EXPECT_EQ(read_bytes(at("A")), "new");
         EXPECT_FALSE(fs::exists(at("A.tmp")));
       }},
      {"a packet removed, a new packet of its name kept",
       [&] {
         write_bytes(at("P1.PKT"), "old packet");
         write_bytes(at("P2.PKT"), "tossed");
         std::vector<Step> s{remove_step(at("P2.PKT"), host::file_id(at("P2.PKT")), 6),
                             remove_step(at("P1.PKT"), host::file_id(at("P1.PKT")), 10)};
         // P1 was tossed and deleted; a later bundle brought a packet of its name.
         write_bytes(at("P1.PKT.new"), "new packet");
         fs::rename(at("P1.PKT.new"), at("P1.PKT"));
         return s;
       },
       [&] {
         EXPECT_FALSE(fs::exists(at("P2.PKT")));
         EXPECT_EQ(read_bytes(at("P1.PKT")), "new packet");
       }},
      {"a rename spares a file staged later under the same name",
       [&] {
         // The record of one packet, carried out; its wipe never reached
         // the disk, and the next packet staged the state file again.
         write_bytes(at("S.77.tmp"), "first packet's");
         Step s = rename_step(at("S.77.tmp"), at("S"));
         fs::rename(at("S.77.tmp"), at("S"));
         write_bytes(at("S.77.tmp"), "second packet's, not committed");
         return std::vector<Step>{s};
       },
       [&] {
         EXPECT_EQ(read_bytes(at("S")), "first packet's");
         EXPECT_EQ(read_bytes(at("S.77.tmp")), "second packet's, not committed");
       }},
      {"a record written whole",
       [&] { return std::vector<Step>{write_file_step(at("R.FWD"), {'a', 'b'})}; },
       [&] { EXPECT_EQ(read_bytes(at("R.FWD")), "ab"); }},
      {"netmail appended to a mailer's packet cut back, a created packet removed",
       [&] {
         write_bytes(at("old.out"), std::string(58, 'h') + "netmail");
         write_bytes(at("new.out"), std::string(58, 'h') + "netmail");
         return std::vector<Step>{cut_step(at("old.out"), 58, host::file_id(at("old.out"))),
                                  cut_step(at("new.out"), 0, host::file_id(at("new.out")))};
       },
       [&] {
         EXPECT_EQ(read_bytes(at("old.out")), std::string(58, 'h'));
         EXPECT_FALSE(fs::exists(at("new.out")));
       }},
      {"a cut spares another file of the name",
       [&] {
         write_bytes(at("gone.out"), "x");
         Step s = cut_step(at("gone.out"), 0, host::file_id(at("gone.out")));
         write_bytes(at("gone.out.new"), "binkd's new packet");
         fs::rename(at("gone.out.new"), at("gone.out"));
         return std::vector<Step>{s};
       },
       [&] { EXPECT_EQ(read_bytes(at("gone.out")), "binkd's new packet"); }},
      {"a base's numbers set once",
       [&] {
         auto block = msgbase::encode_msg_base_header({5, 1, 5});
         write_bytes(at("MSGS"), std::string(block.begin(), block.end()) + "messages");
         return std::vector<Step>{
             base_numbers_step(at("MSGS"), numbers(5, 1, 5), numbers(9, 1, 9), true)};
       },
       [&] {
         EXPECT_EQ(header_of(at("MSGS")), as_text(numbers(9, 1, 9)));
         EXPECT_EQ(read_bytes(at("MSGS")).substr(128), "messages");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    twice(c.prepare());
    c.check();
  }
}

// A base that another writer changed since is never overwritten: the step
// is reported and the rest of the record still carried out.
TEST_F(Steps, BaseChangedSinceIsReportedAndLeftAlone) {
  auto block = msgbase::encode_msg_base_header({6, 1, 6});
  write_bytes(at("MSGS"), std::string(block.begin(), block.end()));
  write_bytes(at("S.tmp"), "state");
  const int errors = run_.out.errors;
  twice({base_numbers_step(at("MSGS"), numbers(5, 1, 5), numbers(9, 1, 9), false),
         rename_step(at("S.tmp"), at("S"))});
  EXPECT_EQ(header_of(at("MSGS")), as_text(numbers(6, 1, 6)));
  EXPECT_EQ(read_bytes(at("S")), "state");
  EXPECT_EQ(run_.out.errors, errors + 2);
}

TEST_F(Steps, StepThatCannotBeCarriedOutCounts) {
  twice({rename_step(at("there.tmp"), at("no/such/folder/there"))}, 0);
  write_bytes(at("there.tmp"), "x");
  twice({rename_step(at("there.tmp"), at("no/such/folder/there"))}, 1);
}

// The next run that takes the run lock finishes a committed record and
// undoes an uncommitted one before it reads anything, and removes the
// temporary files of the installation's own files that a killed run left.
class Recovery : public ::testing::Test {
 protected:
  ScratchDir dir_;
  void SetUp() override {
    write_bytes(dir_ / "MARLVEX.CFG", "ORIGIN 2:280/1\nNET_MAIL " + dir_.path() +
                                          "/net\nLOST_MAIL " + dir_.path() + "/lost\n");
    for (const char* base : {"net/MATRIX", "lost/LOST"}) {
      auto block = msgbase::encode_msg_base_header({0, 1, 0});
      write_bytes(dir_ / base, std::string(block.begin(), block.end()));
      write_bytes(dir_ / (std::string(base) + ".NDX"), "");
    }
  }
  void record(const Intent& in) {
    std::vector<std::uint8_t> b = encode_intent(in);
    write_bytes(dir_ / kIntentFile, std::string(b.begin(), b.end()));
  }
  std::string log() { return read_bytes(dir_ / "MARLVEX.LOG"); }
};

TEST_F(Recovery, CommittedRecordFinishedBeforeTheRun) {
  write_bytes(dir_ / "work.out", std::string(70, 'p'));
  write_bytes(dir_ / "MARLVEX.CNF.4242.tmp", "");
  Intent in;
  in.committed = true;
  in.undo.push_back(cut_step(dir_ / "work.out", 58));
  in.redo.push_back(rename_step(dir_ / "MARLVEX.CNF.4242.tmp", dir_ / "MARLVEX.CNF"));
  in.redo.push_back(remove_step(dir_ / "work.out"));
  record(in);
  write_bytes(dir_ / "MARLVEX.STA.999.tmp", "left by a killed run");
  auto r = run_marlvex(dir_.path(), {"STAT"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "MARLVEX.CNF"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "work.out"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / kIntentFile));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MARLVEX.CNF.4242.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MARLVEX.STA.999.tmp"));
  EXPECT_NE(log().find("Recovered: the work of a killed run finished"), std::string::npos)
      << log();
}

TEST_F(Recovery, UncommittedRecordUndone) {
  write_bytes(dir_ / "hop.out", std::string(58, 'h') + "netmail");
  Intent in;
  in.undo.push_back(cut_step(dir_ / "hop.out", 58));
  in.redo.push_back(remove_step(dir_ / "hop.out"));
  record(in);
  auto r = run_marlvex(dir_.path(), {"STAT"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(dir_ / "hop.out"), std::string(58, 'h'));
  EXPECT_FALSE(std::filesystem::exists(dir_ / kIntentFile));
  EXPECT_NE(log().find("Recovered: the unfinished work of a killed run dropped"),
            std::string::npos);
}

TEST_F(Recovery, GarbledRecordDroppedWithoutItsSteps) {
  write_bytes(dir_ / "keep.PKT", "packet");
  Intent in;
  in.committed = true;
  in.redo.push_back(remove_step(dir_ / "keep.PKT"));
  std::vector<std::uint8_t> b = encode_intent(in);
  b.resize(b.size() - 3);
  write_bytes(dir_ / kIntentFile, std::string(b.begin(), b.end()));
  auto r = run_marlvex(dir_.path(), {"STAT"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(dir_ / "keep.PKT"), "packet");
  EXPECT_FALSE(std::filesystem::exists(dir_ / kIntentFile));
}

// A step that fails for want of rights ends the run and keeps the record.
TEST_F(Recovery, FailingStepKeepsTheRecordForTheNextRun) {
  Intent in;
  in.committed = true;
  write_bytes(dir_ / "x.tmp", "x");
  in.redo.push_back(rename_step(dir_ / "x.tmp", dir_ / "missing/x"));
  record(in);
  auto r = run_marlvex(dir_.path(), {"STAT"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ERROR: The work recorded in MARLVEX.JNL is not finished"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / kIntentFile));
  std::filesystem::create_directory(dir_ / "missing");
  r = run_marlvex(dir_.path(), {"STAT"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_bytes(dir_ / "missing/x"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir_ / kIntentFile));
}

}  // namespace
}  // namespace marlvex::journal
