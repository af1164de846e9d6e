/*
 * Checks that per-area counters survive a trip through the last-read file, a run of 32-byte
 * records matched to areas by name. The tests build files with record and cat, let load_last_read
 * fill the config and the netmail stamp, then hand the old bytes and the config to save_last_read.
 * The save needs the old bytes because it updates known records where they stand, keeps unknown
 * ones and appends those missing.
 */
#include "areas/state_file.h"

#include <gtest/gtest.h>

#include <set>

#include "util/bytes.h"

namespace marlvex::areas {
namespace {

using Bytes = std::vector<std::uint8_t>;

config::Config table(std::vector<std::string> names, config::NetToss toss = config::NetToss::kPcboard) {
  config::Config cfg;
  cfg.net_toss = toss;
  for (auto& n : names) {
    config::AreaEntry a;
    a.name = n;
    cfg.areas.push_back(a);
  }
  // Counts the named areas only, though the table also ends with NET_MAIL and LOST_MAIL: two names
  // give a count of 2 and four entries. Index i in areas therefore matches names[i].
  cfg.area_count = static_cast<int>(names.size());
  config::AreaEntry net, lost;
  net.name = "NET_MAIL";
  lost.name = "LOST_MAIL";
  cfg.areas.push_back(net);
  cfg.areas.push_back(lost);
  return cfg;
}

Bytes record(const std::string& name, std::int32_t ptr, std::int32_t out, std::int32_t in,
             std::uint16_t sdate = 0, std::uint16_t stime = 0) {
  Bytes r(kRecordSize, 0);
  util::put_text(r, 0, kNameWidth, name, 0);
  // A 20-character name and three 4-byte counters already fill the 32 bytes, so the stamp shares
  // room with the name. It goes in after the name, and a zero stamp is skipped to leave a long
  // name whole.
  if (sdate || stime) {
    util::put_le16(r, kStampDateOffset, sdate);
    util::put_le16(r, kStampTimeOffset, stime);
  }
  util::put_le32(r, kExportPointerOffset, static_cast<std::uint32_t>(ptr));
  util::put_le32(r, kExportedTotalOffset, static_cast<std::uint32_t>(out));
  util::put_le32(r, kImportedTotalOffset, static_cast<std::uint32_t>(in));
  return r;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(LastReadFile, FreshFileGetsOneRecordPerAreaInTableOrder) {
  auto cfg = table({"ECHO1", "ECHO2"});
  cfg.areas[0].export_pointer = 7;
  frame::NetmailStamp stamp;
  Bytes out = save_last_read({}, cfg, stamp);
  EXPECT_EQ(out, cat({record("ECHO1", 7, 0, 0), record("ECHO2", 0, 0, 0),
                      record("NET_MAIL", 0, 0, 0), record("LOST_MAIL", 0, 0, 0)}));
}

TEST(LastReadFile, RoundTripAndUnknownRecordsKeptByteForByte) {
  Bytes stranger = record("GONE", 99, 98, 97);
  // Marks one byte so that the record must be copied as it is, not rebuilt from a name.
  stranger[25] = 0xAB;
  Bytes file = cat({stranger, record("ECHO1", 11, 2, 3)});
  auto cfg = table({"ECHO1"});
  frame::NetmailStamp stamp;
  load_last_read(file, cfg, stamp);
  EXPECT_EQ(cfg.areas[0].export_pointer, 11);
  EXPECT_EQ(cfg.areas[0].exported_total, 2);
  EXPECT_EQ(cfg.areas[0].imported_total, 3);
  cfg.areas[0].export_pointer = 20;
  Bytes out = save_last_read(file, cfg, stamp);
  EXPECT_EQ(out, cat({stranger, record("ECHO1", 20, 2, 3), record("NET_MAIL", 0, 0, 0),
                      record("LOST_MAIL", 0, 0, 0)}));
}

TEST(LastReadFile, TwentyCharacterNameFillsFieldAndMatches) {
  std::string name = "ABCDEFGHIJKLMNOPQRST";
  auto cfg = table({name});
  frame::NetmailStamp stamp;
  load_last_read(record(name, 5, 0, 0), cfg, stamp);
  EXPECT_EQ(cfg.areas[0].export_pointer, 5);
  // One letter shorter than the stored name, so a comparison that stops at the area's own length
  // would wrongly match.
  auto cfg2 = table({"ABCDEFGHIJKLMNOPQRS"});
  load_last_read(record(name, 5, 0, 0), cfg2, stamp);
  EXPECT_EQ(cfg2.areas[0].export_pointer, 0) << "a prefix is not a match";
}

TEST(LastReadFile, DuplicateRecordsBothLoadAndBothRewritten) {
  Bytes file = cat({record("ECHO1", 1, 0, 0), record("ECHO1", 2, 0, 0)});
  auto cfg = table({"ECHO1"});
  frame::NetmailStamp stamp;
  load_last_read(file, cfg, stamp);
  // Records load in file order, so the later 2 replaces the 1; the save then puts 2 into both.
  EXPECT_EQ(cfg.areas[0].export_pointer, 2);
  Bytes out = save_last_read(file, cfg, stamp);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 64),
            cat({record("ECHO1", 2, 0, 0), record("ECHO1", 2, 0, 0)}));
}

TEST(LastReadFile, NetmailStampOnlyWhileNetmailIsTakenIn) {
  Bytes file = record("NET_MAIL", 1, 0, 0, 0x1234, 0x5678);
  for (auto toss : {config::NetToss::kPcboard, config::NetToss::kBoth,
                    config::NetToss::kFrontDoor}) {
    // With no named areas NET_MAIL comes first, and its record is at offset 0 of the output, so
    // record offsets can be used on the whole file below.
    auto cfg = table({}, toss);
    frame::NetmailStamp stamp;
    load_last_read(file, cfg, stamp);
    bool kept = toss != config::NetToss::kFrontDoor;
    EXPECT_EQ(stamp.date, kept ? 0x1234 : 0);
    // Differs from the stamp on file, which shows whether the save wrote it: under kFrontDoor the
    // old 0x1234 and 0x5678 must remain.
    frame::NetmailStamp newer{0x2222, 0x3333};
    Bytes out = save_last_read(file, cfg, newer);
    EXPECT_EQ(util::get_le16(out, kStampDateOffset), kept ? 0x2222 : 0x1234);
    EXPECT_EQ(util::get_le16(out, kStampTimeOffset), kept ? 0x3333 : 0x5678);
  }
}

TEST(LastReadFile, FinalFragmentIsIgnoredAndCutBeforeAppending) {
  // Cuts ECHO2 after its five letters, at the end of the name field, and one byte short of a full
  // record. Its 9s must not load, and the new ECHO2 record must start at offset 32, not after the
  // fragment.
  for (std::size_t frag : {5u, 20u, 31u}) {
    Bytes partial = record("ECHO2", 9, 9, 9);
    partial.resize(frag);
    Bytes file = cat({record("ECHO1", 4, 0, 0), partial});
    auto cfg = table({"ECHO1", "ECHO2"});
    frame::NetmailStamp stamp;
    load_last_read(file, cfg, stamp);
    EXPECT_EQ(cfg.areas[1].export_pointer, 0) << frag;
    Bytes out = save_last_read(file, cfg, stamp);
    ASSERT_EQ(out.size() % kRecordSize, 0u) << frag;
    EXPECT_EQ(out, cat({record("ECHO1", 4, 0, 0), record("ECHO2", 0, 0, 0),
                        record("NET_MAIL", 0, 0, 0), record("LOST_MAIL", 0, 0, 0)}));
  }
}

TEST(LastReadFile, AreaAddedLaterIsAppendedAfterExistingRecords) {
  auto cfg = table({"ECHO1"});
  frame::NetmailStamp stamp;
  Bytes first = save_last_read({}, cfg, stamp);
  // NEW stands first in the table but goes last in the file: existing records keep their places,
  // and 96 bytes become 128.
  auto cfg2 = table({"NEW", "ECHO1"});
  load_last_read(first, cfg2, stamp);
  Bytes second = save_last_read(first, cfg2, stamp);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + first.size()), first);
  EXPECT_EQ(second.size(), first.size() + kRecordSize);
}

// Areas sharing a name (two AREA lines with one tag, or an area that calls
// itself NET_MAIL or LOST_MAIL) share one record: saving the saved file again
// must not append another record for the later ones at every run.
TEST(LastReadFile, AreasSharingANameShareOneRecordAndTheFileStopsGrowing) {
  const std::vector<std::vector<std::string>> cases = {
      {"ECHO1", "ECHO1"}, {"NET_MAIL"}, {"LOST_MAIL", "ECHO2", "LOST_MAIL"}};
  for (const auto& names : cases) {
    auto cfg = table(names);
    // A nonzero stamp makes the second save recognise NET_MAIL with stamp bytes in its record.
    frame::NetmailStamp stamp{0x1111, 0x2222};
    Bytes first = save_last_read({}, cfg, stamp);
    Bytes second = save_last_read(first, cfg, stamp);
    EXPECT_EQ(second, first) << names.size() << " names, first " << names[0];
    std::set<std::string> distinct;
    for (const auto& a : cfg.areas) distinct.insert(a.name);
    // The third case has five entries but three distinct names, hence 96 bytes.
    EXPECT_EQ(first.size(), distinct.size() * kRecordSize) << names[0];
  }
}

TEST(LastReadFile, GarbageOfAnyLengthNeverBreaksReading) {
  for (std::size_t n : {1u, 19u, 32u, 33u, 1000u}) {
    Bytes junk(n, 0xFF);
    auto cfg = table({"ECHO1"});
    frame::NetmailStamp stamp;
    load_last_read(junk, cfg, stamp);
    Bytes out = save_last_read(junk, cfg, stamp);
    EXPECT_EQ(out.size() % kRecordSize, 0u);
    // Whole junk records count as unknown and stay: of 1000 bytes the first 992 return and the
    // last 8 are dropped. For 1 and 19 both sides are empty.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + (n / 32) * 32),
              Bytes(junk.begin(), junk.begin() + (n / 32) * 32));
  }
}

}  // namespace
}  // namespace marlvex::areas
