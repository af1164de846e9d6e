// Appending to bases with an .IDX: every message gets its record beside its
// .NDX entry, a base with the .IDX alone is appended through it, and a base
// without .IDX is written exactly as before.
#include <gtest/gtest.h>

#include "idx_fixture.h"
#include "msgbase/append.h"
#include "msgbase/base_writer.h"

namespace marlvex::msgbase {
namespace {

using fixture::make_run;
using fixture::mbf;
using fixture::numbers_on_disk;
using fixture::text_bytes;
using idx_fixture::build_idx_base;
using idx_fixture::check_on_disk;
using idx_fixture::file_names;
using idx_fixture::Indexes;
using idx_fixture::read_if_there;
using idx_fixture::write_idx_base;
using testing::read_bytes;
using testing::ScratchDir;

std::string pad(const std::string& s) { return s + std::string(25 - s.size(), ' '); }

InboundMessage message(const std::string& date, const std::string& to, const std::string& from,
                       std::uint16_t attribute) {
  InboundMessage m;
  m.date = date;
  m.to = to;
  m.from = from;
  m.subject = "Subject";
  m.attribute = attribute;
  return m;
}

const InboundMessage kPublic1994 = message("07 Mar 94  09:05:11", "All", "John Doe", 0);
const InboundMessage kPrivate2026 =
    message("31 Dec 26  23:59:00", "Sysop", "Jane Roe", kAttributePrivate);

// Messages 1 to 3 fill blocks 2 to 7: the two new ones have their headers at
// blocks 8 and 10, bytes 896 and 1152.
const std::string kRecord4 = std::string("\x80\x03\x00\x00\x04\x00\x00\x00", 8) + pad("ALL") +
                             pad("JOHN DOE") + " " + "\x5F\x86" + std::string(3, '\0');
const std::string kRecord5 = std::string("\x80\x04\x00\x00\x05\x00\x00\x00", 8) + pad("SYSOP") +
                             pad("JANE ROE") + "*" + "\x32\xB5" + std::string(3, '\0');

// Imports the messages into ECHO1 (dir/MSGS) as the tosser does.
void import(frame::Run& run, const std::vector<InboundMessage>& messages) {
  MsgBase base;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(select_area_base(run, base, "ECHO1"), kAreaBaseOpen);
  for (const InboundMessage& m : messages) append_message(run, base, m, text_bytes("Hi\xE3"));
  close_area_base(run, base);
  ::testing::internal::GetCapturedStdout();
}

TEST(AppendWithIdx, EachIndexTheBaseHasGetsTheMessages) {
  const auto before = build_idx_base(1, 3);
  std::optional<std::string> msgs_of_ndx_only;
  for (Indexes which : {Indexes::kNdxOnly, Indexes::kBoth, Indexes::kIdxOnly}) {
    SCOPED_TRACE(idx_fixture::indexes_name(which));
    ScratchDir d;
    write_idx_base(d.path(), before, which);
    for (bool network : {false, true}) {
      if (network) write_idx_base(d.path(), before, which);
      frame::Run run = make_run(d.path(), network);
      import(run, {kPublic1994, kPrivate2026});

      // The MSGS file does not depend on the indexes.
      const std::string msgs = read_bytes(d / "MSGS");
      if (!msgs_of_ndx_only) msgs_of_ndx_only = msgs;
      EXPECT_EQ(msgs, *msgs_of_ndx_only);
      EXPECT_EQ(numbers_on_disk(d.path()).high, 5);
      EXPECT_EQ(numbers_on_disk(d.path()).active, 5);
      EXPECT_EQ(run.cfg.areas[0].export_pointer, 6);

      EXPECT_EQ(read_if_there(d / "MSGS.NDX"),
                has_ndx(which) ? std::optional(before.ndx + mbf(8) + mbf(10)) : std::nullopt);
      EXPECT_EQ(read_if_there(d / "MSGS.IDX"),
                has_idx(which) ? std::optional(before.idx + kRecord4 + kRecord5) : std::nullopt);
      EXPECT_EQ(check_on_disk(d.path()), std::vector<std::string>{});
    }
  }
}

// The record of message n lies at (n - low) * 64, also when low is not 1.
TEST(AppendWithIdx, RecordAtItsNumbersPlace) {
  ScratchDir d;
  write_idx_base(d.path(), build_idx_base(40, 2), Indexes::kBoth);
  frame::Run run = make_run(d.path());
  import(run, {kPublic1994});
  const std::string idx = read_bytes(d / "MSGS.IDX");
  ASSERT_EQ(idx.size(), 3 * kIdxRecordSize);
  const auto r = idx_fixture::record_of(idx, 42, 40);
  EXPECT_EQ(r->number, 42);
  EXPECT_EQ(r->offset, 5 * 128);
  EXPECT_EQ(check_on_disk(d.path()), std::vector<std::string>{});

  // An .IDX that lacks the record of message 41 (damaged): the next record
  // still goes to the place of its number, the missing one stays empty.
  auto short_idx = build_idx_base(40, 2);
  short_idx.idx.resize(kIdxRecordSize);
  write_idx_base(d.path(), short_idx, Indexes::kBoth);
  import(run, {kPublic1994});
  const std::string after = read_bytes(d / "MSGS.IDX");
  ASSERT_EQ(after.size(), 3 * kIdxRecordSize);
  EXPECT_EQ(after.substr(kIdxRecordSize, kIdxRecordSize), std::string(kIdxRecordSize, '\0'));
  EXPECT_EQ(idx_fixture::record_of(after, 42, 40)->number, 42);
}

// The special bases (netmail, lost mail) are written through the same open,
// write_message, write_base_numbers and close; the .IDX is found whatever its
// letter case.
TEST(AppendWithIdx, SpecialBaseWithIdxInOtherLetterCase) {
  ScratchDir d;
  const auto b = build_idx_base(1, 1);
  testing::write_bytes(d / "lost", b.msgs);
  testing::write_bytes(d / "Lost.Idx", b.idx);
  frame::Run run = make_run(d.path(), true);
  MsgBase base;
  ASSERT_EQ(open_msg_base(run, base, 4, nullptr, BaseOpenMode::kAppend), 0);
  base.msgs.seek(0, SEEK_END);
  MsgHeader h = imported_msg_header(kPrivate2026);
  write_message(base, h, text_bytes("AREA: ELSEWHERE\xE3"));
  write_base_numbers(base);
  close_msg_base(run, base);

  EXPECT_EQ(file_names(d.path()), (std::vector<std::string>{"Lost.Idx", "lost"}));
  const std::string idx = read_bytes(d / "Lost.Idx");
  ASSERT_EQ(idx.size(), 2 * kIdxRecordSize);
  const auto r = idx_fixture::record_of(idx, 2, 1);
  EXPECT_EQ(r->offset, 3 * 128);
  EXPECT_EQ(r->status, '*');
  EXPECT_EQ(r->date, 46386);
  const auto msgs_bytes = text_bytes(read_bytes(d / "lost"));
  const auto idx_bytes = text_bytes(idx);
  EXPECT_EQ(check_msg_base(BaseFiles{msgs_bytes, std::nullopt, idx_bytes}),
            std::vector<std::string>{});
}

// SET opens in Update mode: a base with the .IDX alone has its high number.
TEST(AppendWithIdx, UpdateModeOnABaseWithTheIdxAlone) {
  ScratchDir d;
  write_idx_base(d.path(), build_idx_base(5, 4), Indexes::kIdxOnly);
  frame::Run run = make_run(d.path());
  MsgBase base;
  ASSERT_EQ(open_msg_base(run, base, 0, nullptr, BaseOpenMode::kUpdate), 0);
  EXPECT_EQ(base.high, 8);
  EXPECT_FALSE(base.index.is_open());
  EXPECT_EQ(base.idx.tell(), 4 * 64);
  close_msg_base(run, base);
  EXPECT_FALSE(base.idx.is_open());
}

struct FatalCase {
  const char* name;
  Indexes which;
  BaseOpenMode mode;
  const char* message;
};

class OpenWithIdxFatal : public ::testing::TestWithParam<FatalCase> {};

// An .IDX that is there but cannot be opened is not passed over: the
// messages would be missing from it.
TEST_P(OpenWithIdxFatal, EndsTheProgramWithTheText) {
  const FatalCase& c = GetParam();
  ScratchDir d;
  write_idx_base(d.path(), build_idx_base(1, 1), c.which);
  std::filesystem::remove(d / "MSGS.IDX");
  std::filesystem::create_directory(d / "MSGS.IDX");  // opens for reading only
  frame::Run run = make_run(d.path());
  MsgBase base;
  std::int32_t start = 1;
  EXPECT_EXIT(open_msg_base(run, base, 0, &start, c.mode), ::testing::ExitedWithCode(1), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWithIdxFatal,
    ::testing::Values(FatalCase{"AppendBothIndexes", Indexes::kBoth, BaseOpenMode::kAppend,
                                "^Cannot open .*/MSGS\\.IDX\nIs a directory\n$"},
                      FatalCase{"UpdateIdxAlone", Indexes::kIdxOnly, BaseOpenMode::kUpdate,
                                "^Cannot open .*/MSGS\\.IDX\nIs a directory\n$"}),
    [](const ::testing::TestParamInfo<FatalCase>& i) { return i.param.name; });

// Reading never touches the .IDX of a base that has its .NDX.
TEST(AppendWithIdx, ReadModeWithNdxLeavesTheIdxAlone) {
  ScratchDir d;
  write_idx_base(d.path(), build_idx_base(1, 1), Indexes::kBoth);
  std::filesystem::remove(d / "MSGS.IDX");
  std::filesystem::create_directory(d / "MSGS.IDX");
  frame::Run run = make_run(d.path());
  MsgBase base;
  std::int32_t start = 1;
  ASSERT_EQ(open_msg_base(run, base, 0, &start, BaseOpenMode::kRead), 0);
  EXPECT_FALSE(base.idx.is_open());
  close_msg_base(run, base);
}

}  // namespace
}  // namespace marlvex::msgbase
