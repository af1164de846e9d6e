/*
 * Runs check_msg_base on bases built in memory and compares the complete list of faults, in order
 * and word for word. Sound bases must give an empty list. For the rest, a function damages a fresh
 * three-message base in one place, and the list shows which faults follow from that damage and
 * which do not.
 */
#include "msgbase/base_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "base_fixture.h"

namespace marlvex::msgbase {
namespace {

using fixture::BaseBytes;
using fixture::build_base;
using fixture::mbf;
using fixture::text_bytes;

std::vector<std::string> check(const BaseBytes& b) {
  return check_msg_base(text_bytes(b.msgs), text_bytes(b.index));
}

// Overwrites just the first 12 bytes, three numbers of 4 bytes each, and leaves the messages and
// the index as they are, so a test can make the numbers disagree with them.
void set_numbers(BaseBytes& b, std::int32_t high, std::int32_t low, std::int32_t active) {
  b.msgs.replace(0, 12, mbf(high) + mbf(low) + mbf(active));
}

// The index counts from the low number: in the base of messages 40 and 41, entry 0 stands for
// message 40. An empty base has a high number one below the low one, here 0 and 1, and no index
// entries.
TEST(CheckBase, SoundBasesPass) {
  EXPECT_EQ(check(build_base(1, 3)), std::vector<std::string>{});
  EXPECT_EQ(check(build_base(40, 2)), std::vector<std::string>{});
  EXPECT_EQ(check(build_base(1, 0)), std::vector<std::string>{}) << "empty";
  // Removed messages: an index entry of 0 and of 1 names no message.
  BaseBytes b = build_base(1, 3);
  // Offset 4 is the entry of message 2. Its header and text stay in the file without causing a
  // fault, but the active count must drop to 2.
  b.index.replace(4, 4, mbf(0));
  set_numbers(b, 3, 1, 2);
  EXPECT_EQ(check(b), std::vector<std::string>{});
}

TEST(CheckBase, FindsEachDamage) {
  struct Case {
    const char* name;
    std::function<void(BaseBytes&)> damage;
    std::vector<std::string> faults;
  };
  // The undamaged base is 896 bytes long, with headers at blocks 2, 4 and 6, and the entry of
  // message n at index offset 4 * (n - 1). Raising the low number to 5 makes the same three
  // entries stand for messages 5 to 7, hence the faults of HighBelowLow.
  const Case cases[] = {
      {"TooShort",
       [](BaseBytes& b) { b.msgs.resize(8); },
       {"the MSGS file has 8 bytes, too short for its header numbers"}},
      {"TruncatedLastMessage",
       [](BaseBytes& b) { b.msgs.resize(b.msgs.size() - 10); },
       {"the MSGS file length 886 is not a multiple of 128",
        "message 3 at block 6 runs past the end of the MSGS file (2 blocks)"}},
      {"PartialIndexEntry",
       [](BaseBytes& b) { b.index += "\x81"; },
       {"the index length 13 is not a multiple of 4"}},
      {"HighBelowLow",
       [](BaseBytes& b) { set_numbers(b, 0, 5, 0); },
       {"the high message number 0 is below the low number 5",
        "message 1 at block 2 is above the high number 0",
        "message 2 at block 4 is above the high number 0",
        "message 3 at block 6 is above the high number 0",
        "the index entry for message 5 (block 2) lies beyond the high number 0",
        "the index entry for message 6 (block 4) lies beyond the high number 0",
        "the index entry for message 7 (block 6) lies beyond the high number 0"}},
      {"EntryPastTheEnd",
       [](BaseBytes& b) { b.index.replace(8, 4, mbf(500)); },
       {"the index entry for message 3 points at block 500, past the end of the MSGS file"}},
      {"EntryInsideAMessage",
       [](BaseBytes& b) { b.index.replace(4, 4, mbf(5)); },
       {"the index entry for message 2 points at block 5, which is not the start of a message"}},
      {"EntriesSwapped",
       [](BaseBytes& b) {
         // Both entries still point at the start of a message, so the fault shows only when the
         // number in the header is compared with the entry's position.
         b.index = b.index.substr(4, 4) + b.index.substr(0, 4) + b.index.substr(8);
       },
       {"the index entry for message 1 points at the header of message 2",
        "the index entry for message 2 points at the header of message 1"}},
      {"TwoEntriesOneMessage",
       [](BaseBytes& b) { b.index.replace(8, 4, mbf(4)); },
       {"the index entries for messages 2 and 3 point at the same block 4"}},
      {"BlockCountZero",
       [](BaseBytes& b) { b.msgs[3 * 128 + kMsgBlockCount.offset] = 0; },
       {"the message header at block 4 has a block count of 0"}},
      {"MissingEntry",
       [](BaseBytes& b) { b.index.resize(8); },
       {"the index has 2 entries, messages 1 to 3 need 3",
        "the active count 3 differs from the 2 active messages in the index"}},
      {"EntryBeyondHigh",
       [](BaseBytes& b) { set_numbers(b, 2, 1, 2); },
       {"message 3 at block 6 is above the high number 2",
        "the index entry for message 3 (block 6) lies beyond the high number 2"}},
      {"ActiveCountWrong",
       [](BaseBytes& b) { set_numbers(b, 3, 1, 7); },
       {"the active count 7 differs from the 3 active messages in the index"}},
  };
  for (const Case& c : cases) {
    BaseBytes b = build_base(1, 3);
    c.damage(b);
    EXPECT_EQ(check(b), c.faults) << c.name;
  }
}

}  // namespace
}  // namespace marlvex::msgbase
