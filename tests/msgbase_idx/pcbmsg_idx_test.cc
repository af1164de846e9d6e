// pcbmsg on bases with an .IDX, run as a program in a scratch folder.
#include <gtest/gtest.h>

#include <functional>

#include "idx_fixture.h"

namespace marlvex::msgbase {
namespace {

using idx_fixture::file_names;
using testing::read_bytes;
using testing::RunResult;
using testing::ScratchDir;

// Runs the program inside the scratch folder, with the input as its standard input. The fixed zone
// keeps results from depending on the time zone of the machine.
RunResult pcbmsg(const ScratchDir& d, const std::vector<std::string>& args,
                 const std::string& input = "") {
  return testing::run_program(PCBMSG_BINARY, args, d.path(), {"TZ=UTC"}, input);
}

// A base without messages. Each created base must match it byte for byte, whichever indexes were
// chosen.
const std::string kEmptyHeader = fixture::bytes_text(encode_msg_base_header({0, 1, 0}));

TEST(PcbmsgIdx, CreateWithTheIndexesChosen) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> files;
    std::string created;  // after "Created "
  };
  // The @ stands for the path of the base, which is known only once the scratch folder exists. The
  // file names are in sorted order, as file_names returns them. --no-ndx alone already brings the
  // .IDX, so adding --idx to it changes nothing.
  const Case cases[] = {
      {{}, {"MSGS", "MSGS.NDX"}, "@ and @.NDX"},
      {{"--idx"}, {"MSGS", "MSGS.IDX", "MSGS.NDX"}, "@, @.NDX and @.IDX"},
      {{"--no-ndx"}, {"MSGS", "MSGS.IDX"}, "@ and @.IDX"},
      {{"--idx", "--no-ndx"}, {"MSGS", "MSGS.IDX"}, "@ and @.IDX"},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    std::vector<std::string> args{"create", d / "MSGS"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = pcbmsg(d, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string created = c.created;
    // Each pass replaces the first @ left, so "@ and @.NDX" takes two. The loop ends only because
    // the path put in has no @ of its own.
    for (std::size_t at; (at = created.find('@')) != std::string::npos;)
      created.replace(at, 1, d / "MSGS");
    EXPECT_EQ(r.out, "Created " + created + "\n");
    EXPECT_EQ(file_names(d.path()), c.files);
    EXPECT_EQ(read_bytes(d / "MSGS"), kEmptyHeader);
    // Starts at 1 to pass over MSGS itself. An index has one record per message, so that of a new
    // base is empty.
    for (std::size_t i = 1; i < c.files.size(); ++i) EXPECT_EQ(read_bytes(d / c.files[i]), "");
    EXPECT_EQ(pcbmsg(d, {"check", d / "MSGS"}).out, "OK\n");
  }
}

// An index left from an old base would be taken for the new base's own.
TEST(PcbmsgIdx, CreateRefusesAnExistingIdx) {
  ScratchDir d;
  // The name is in lower case and create is called without --idx: the file must be found whatever
  // its case, and it counts even when no .IDX was asked for.
  testing::write_bytes(d / "msgs.idx", "old");
  const RunResult r = pcbmsg(d, {"create", d / "MSGS"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pcbmsg: " + (d / "MSGS.IDX") + " already exists; nothing created\n");
  EXPECT_EQ(file_names(d.path()), std::vector<std::string>{"msgs.idx"});
}

TEST(PcbmsgIdx, PostListShowAndCheckWithTheIdx) {
  for (const char* option : {"--idx", "--no-ndx"}) {
    SCOPED_TRACE(option);
    ScratchDir d;
    const std::string base = d / "MSGS";
    ASSERT_EQ(pcbmsg(d, {"create", base, option}).exit_code, 0);
    RunResult r = pcbmsg(d,
                         {"post", base, "--from", "Jane Sysop", "--to", "John Doe", "--subject",
                          "Hello", "--private", "--date", "03-07-94", "--time", "09:05"},
                         "Line one\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // No --private here, so this record must get a blank status where the first has a star.
    r = pcbmsg(d, {"post", base, "--date", "12-31-26"}, "Second\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::string idx = read_bytes(d / "MSGS.IDX");
    // Must stop the test when a record is missing: record_of then returns nothing, and second is
    // used below without a test.
    ASSERT_EQ(idx.size(), 2 * kIdxRecordSize);
    // Offset 128 (80 hex, low byte first), number 1, both names in capitals and padded to 25, the
    // star for private, then day 34399 as 5F 86 and three zero bytes: 4 + 4 + 25 + 25 + 1 + 2 + 3
    // = 64.
    EXPECT_EQ(idx.substr(0, kIdxRecordSize), std::string("\x80\x00\x00\x00\x01\x00\x00\x00", 8) +
                                                 "JOHN DOE" + std::string(17, ' ') + "JANE SYSOP" +
                                                 std::string(15, ' ') + "*" + "\x5F\x86" +
                                                 std::string(3, '\0'));
    const auto second = idx_fixture::record_of(idx, 2, 1);
    // Message 1 takes a header block at 128 and one text block at 256, so the next header is at
    // 384.
    EXPECT_EQ(second->offset, 3 * 128);
    EXPECT_EQ(second->status, ' ');
    EXPECT_EQ(second->date, 46386);

    r = pcbmsg(d, {"list", base});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("      1  03-07-94  09:05  JANE SYSOP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      2  12-31-26"), std::string::npos) << r.out;
    r = pcbmsg(d, {"show", base, "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\n\nLine one\n"), std::string::npos) << r.out;
    r = pcbmsg(d, {"check", base});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "OK\n");
  }
}

TEST(PcbmsgIdx, CheckReportsADamagedIdx) {
  struct Case {
    const char* name;
    const char* option;
    std::function<void(std::string& idx)> damage;
    std::vector<std::string> faults;
  };
  // Two posts give 128 bytes of .IDX. Cutting 10 leaves 118, which is one whole record and a part,
  // hence two faults. In the other case only the low byte of the date is cleared: 34399 is 865F
  // hex, and 8600 hex is 34304.
  const Case cases[] = {
      {"LastRecordCut",
       "--idx",
       [](std::string& idx) { idx.resize(idx.size() - 10); },
       {"the .IDX length 118 is not a multiple of 64",
        "the .IDX has 1 record, messages 1 to 2 need 2"}},
      {"StatusAndDate",
       "--no-ndx",
       [](std::string& idx) {
         // 64 skips the first record, so only message 2 is damaged.
         idx[64 + kIdxStatus.offset] = '*';
         idx[64 + kIdxDate.offset] = 0;
       },
       {"the .IDX record for message 2 has the status \"*\", its header \" \"",
        "the .IDX record for message 2 has the date 34304, its header's date \"03-07-94\" is "
        "day 34399"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    const std::string base = d / "MSGS";
    ASSERT_EQ(pcbmsg(d, {"create", base, c.option}).exit_code, 0);
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(pcbmsg(d, {"post", base, "--date", "03-07-94"}, "text").exit_code, 0);
    std::string idx = read_bytes(d / "MSGS.IDX");
    c.damage(idx);
    testing::write_bytes(d / "MSGS.IDX", idx);

    const RunResult r = pcbmsg(d, {"check", base});
    EXPECT_EQ(r.exit_code, 1);
    std::string expected;
    for (const std::string& f : c.faults) expected += base + ": " + f + "\n";
    expected += base + ": " + std::to_string(c.faults.size()) + " faults found\n";
    // The whole output is compared, so an extra fault or another order fails too. The closing line
    // is always in the plural here because both cases have two faults.
    EXPECT_EQ(r.out, expected);
  }
}

}  // namespace
}  // namespace marlvex::msgbase
