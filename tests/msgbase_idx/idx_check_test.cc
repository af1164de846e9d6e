// The check of a base with an .IDX: its records against the headers and
// against the .NDX, on deliberately damaged bases.
#include <gtest/gtest.h>

#include <functional>

#include "idx_fixture.h"

namespace marlvex::msgbase {
namespace {

using fixture::bytes_text;
using fixture::mbf;
using fixture::text_bytes;
using idx_fixture::build_idx_base;
using idx_fixture::IdxBaseBytes;
using idx_fixture::Indexes;

// Strings become the byte buffers the check works on. An index outside `which` stays nullopt,
// which means the base has no such file; that differs from an index file of length zero. Damage
// done to an index that `which` leaves out therefore has no effect on the result.
std::vector<std::string> check(const IdxBaseBytes& b, Indexes which) {
  const auto msgs = text_bytes(b.msgs), ndx = text_bytes(b.ndx), idx = text_bytes(b.idx);
  BaseFiles files{msgs, std::nullopt, std::nullopt};
  if (has_ndx(which)) files.ndx = ndx;
  if (has_idx(which)) files.idx = idx;
  return check_msg_base(files);
}

// Changes the record of message n (the bases here start at 1).
void edit_record(IdxBaseBytes& b, std::int32_t n, const std::function<void(IdxRecord&)>& change) {
  // The 1 is the base's low number, from which a record's place is counted: message 2 has bytes 64
  // to 127. A failed ASSERT leaves only this helper, and the calling test runs on.
  auto r = idx_fixture::record_of(b.idx, n, 1);
  ASSERT_TRUE(r.has_value());
  change(*r);
  // Exactly one record's length is replaced, so the records after it keep the places their numbers
  // give them.
  b.idx.replace(static_cast<std::size_t>(idx_offset(n, 1)), kIdxRecordSize,
                bytes_text(encode_idx_record(*r)));
}

// The active count is the four-byte number at byte 8 of MSGS. The check compares it with the
// messages it finds active, so damage that changes how many are active has to adjust it too, or a
// second fault is reported.
void set_active(IdxBaseBytes& b, std::int32_t active) { b.msgs.replace(8, 4, mbf(active)); }

// Kills message 2 (blocks 4 and 5) as the BBS does: the header no longer
// active, the record's offset negated.
void kill_message_2(IdxBaseBytes& b) {
  // Block 4 starts at byte 3 * 128 = 384, since blocks count from 1.
  b.msgs[3 * 128 + kMsgActiveFlag.offset] = static_cast<char>(0xE2);
  // 384 becomes -384: the sign marks the kill and the header can still be found.
  edit_record(b, 2, [](IdxRecord& r) { r.offset = -r.offset; });
  set_active(b, 2);
}

TEST(CheckIdx, SoundBasesPass) {
  for (Indexes which : {Indexes::kBoth, Indexes::kIdxOnly}) {
    SCOPED_TRACE(idx_fixture::indexes_name(which));
    EXPECT_EQ(check(build_idx_base(1, 3), which), std::vector<std::string>{});
    // Low number 40: message 41 has the second record, at byte 64.
    EXPECT_EQ(check(build_idx_base(40, 2), which), std::vector<std::string>{});
    EXPECT_EQ(check(build_idx_base(1, 0), which), std::vector<std::string>{}) << "empty";
    IdxBaseBytes killed = build_idx_base(1, 3);
    kill_message_2(killed);
    EXPECT_EQ(check(killed, which), std::vector<std::string>{});
    // The .NDX may have dropped the killed message.
    killed.ndx.replace(4, 4, mbf(0));
    // A killed message may have its entry, bytes 4 to 7, or a zero there. With the .IDX alone the
    // .NDX is not passed on, so this repeats the check above.
    EXPECT_EQ(check(killed, which), std::vector<std::string>{});
  }
}

TEST(CheckIdx, FindsEachDamage) {
  struct Case {
    const char* name;
    Indexes which;
    std::function<void(IdxBaseBytes&)> damage;
    std::vector<std::string> faults;
  };
  const std::string rec2 = "the .IDX record for message 2";
  // Headers lie at blocks 2, 4 and 6 and texts at 3, 5 and 7. A record holds (block - 1) * 128, so
  // the sound offsets are 128, 384 and 640; 5 * 128 is message 3's header and 4 * 128 is message
  // 2's text.
  const Case cases[] = {
      {"PartialRecord",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { b.idx += '\x01'; },
       {"the .IDX length 193 is not a multiple of 64"}},
      {"MissingRecord",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { b.idx.resize(2 * kIdxRecordSize); },
       {"the .IDX has 2 records, messages 1 to 3 need 3"}},
      {"RecordPastHigh",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { b.idx += std::string(kIdxRecordSize, '\0'); },
       {"the .IDX has 1 record past the high number 3"}},
      {"PointsAtAnotherMessage",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.offset = 5 * 128; }); },
       {rec2 + " points at the header of message 3"}},
      {"PointsIntoAText",
       Indexes::kIdxOnly,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.offset = 4 * 128; }); },
       {rec2 + " points at block 5, which is not the start of a message"}},
      {"OffsetInsideABlock",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.offset = 130; }); },
       {rec2 + " has the header offset 130, which is not the start of a block past the base "
               "header"}},
      {"OffsetPastTheEnd",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.offset = 100 * 128; }); },
       {rec2 + " points at block 101, past the end of the MSGS file"}},
      {"NumberField",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.number = 9; }); },
       {rec2 + " holds the number 9"}},
      {"ToName",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.to = "NOBODY"; }); },
       {rec2 + " has the to name \"NOBODY\", its header \"ALL\""}},
      {"FromNameNulPadded",
       Indexes::kBoth,
       [](IdxBaseBytes& b) {
         // Five letters and 20 NULs fill the 25-byte field, leaving no room for blanks. The NULs
         // count as part of the name, and the fault shows each as a question mark.
         edit_record(b, 2,
                     [](IdxRecord& r) { r.from = std::string("SYSOP") + std::string(20, '\0'); });
       },
       {rec2 + " has the from name \"SYSOP????????????????????\", its header \"SYSOP\""}},
      {"Status",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.status = '*'; }); },
       {rec2 + " has the status \"*\", its header \" \""}},
      {"Date",
       Indexes::kIdxOnly,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r.date = 34400; }); },
       {rec2 + " has the date 34400, its header's date \"03-07-94\" is day 34399"}},
      {"KilledInTheRecordOnly",
       Indexes::kIdxOnly,
       [](IdxBaseBytes& b) {
         edit_record(b, 2, [](IdxRecord& r) { r.offset = -r.offset; });
         // A message killed in either its record or its header is not counted as active here, so
         // both one-sided cases need a count of 2 to give a single fault.
         set_active(b, 2);
       },
       {rec2 + " marks the message killed, its header active"}},
      {"KilledInTheHeaderOnly",
       Indexes::kIdxOnly,
       [](IdxBaseBytes& b) {
         b.msgs[3 * 128 + kMsgActiveFlag.offset] = static_cast<char>(0xE2);
         set_active(b, 2);
       },
       {rec2 + " marks the message active, its header not"}},
      {"EmptyRecordTheNdxNames",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { edit_record(b, 2, [](IdxRecord& r) { r = IdxRecord{}; }); },
       {rec2 + " names no message, the .NDX entry names block 4"}},
      {"NdxLostAnActiveMessage",
       Indexes::kBoth,
       [](IdxBaseBytes& b) {
         b.ndx.replace(4, 4, mbf(0));
         // With both indexes the count follows the .NDX, which now names two messages although
         // message 2 is still active in its header and record.
         set_active(b, 2);
       },
       {rec2 + " names block 4, the .NDX entry no message"}},
      {"IndexesDisagree",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { b.ndx.replace(8, 4, mbf(2)); },
       {"the index entries for messages 1 and 3 point at the same block 2",
        "the .IDX record for message 3 names block 6, the .NDX entry block 2"}},
      {"ActiveCountWithTheIdxAlone",
       Indexes::kIdxOnly,
       [](IdxBaseBytes& b) { set_active(b, 7); },
       {"the active count 7 differs from the 3 active messages in the .IDX"}},
      {"ActiveCountWithBothIsTheNdxs",
       Indexes::kBoth,
       [](IdxBaseBytes& b) { set_active(b, 7); },
       {"the active count 7 differs from the 3 active messages in the index"}},
  };
  // Each case damages a fresh base, so no damage carries over to the next.
  for (const Case& c : cases) {
    IdxBaseBytes b = build_idx_base(1, 3);
    c.damage(b);
    // The whole list is compared, so an extra fault or another order fails as well.
    // IndexesDisagree gets two faults from one changed entry: first the .NDX's own duplicate, then
    // the difference from the record.
    EXPECT_EQ(check(b, c.which), c.faults) << c.name;
  }
}

}  // namespace
}  // namespace marlvex::msgbase
