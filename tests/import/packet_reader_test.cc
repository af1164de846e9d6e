// The packet reader on header fields that lack their NUL: each field keeps
// exactly what is its own, and the next field, the text and the next message
// stay in place; an over-long field is skipped only when what follows reads
// as the rest of the header. And packets that mix every slip of a writer
// read back message for message.
#include "import/packet_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "import/packet_builder.h"

namespace marlvex::import {
namespace {

using testing::echomail;
using testing::TestMessage;

// Every message of the bytes as "date|to|from|subject|tag|text", with
// " [cut <field>]" when a field was cut without its NUL, then how the
// reading ended.
std::vector<std::string> read_all(const std::string& bytes) {
  PacketStream in(util::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  msgbase::InboundMessage m;
  DupeKey key;
  std::vector<std::string> out;
  for (;;) {
    MessageFaults faults;
    switch (read_packed_message(in, m, TossMode::kImport, 2, key, &faults)) {
      case MessageRead::kMessage:
        out.push_back(m.date + "|" + m.to + "|" + m.from + "|" + m.subject + "|" + m.area_tag +
                      "|" + std::string(m.text.begin(), m.text.end()) +
                      (faults.cut_field ? std::string(" [cut ") + faults.cut_field + "]" : ""));
        continue;
      case MessageRead::kEnd:
        out.push_back("end");
        return out;
      case MessageRead::kEndOfFile:
        out.push_back("end of file");
        return out;
      case MessageRead::kOutOfSync:
        out.push_back("out of sync");
        return out;
      case MessageRead::kTruncated:
        out.push_back("truncated");
        return out;
    }
  }
}

TEST(PacketReader, FieldsWithoutTheirNul) {
  const std::string fixed = testing::packed(TestMessage{}).substr(0, 14);
  const std::string date = "07 Mar 94  09:05:11";
  const std::string nul(1, '\0');
  TestMessage next_message;
  next_message.text = echomail("ECHO1", "Next\r");
  const std::string next = testing::packed(next_message) + std::string(2, '\0');
  const std::string next_read = date + "|ALL|JOE SENDER|Test|ECHO1|Next\r";
  const std::string s72(72, 'S');
  const std::string t36(36, 'T');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> read;
  } cases[] = {
      {"subject of 72 characters",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + echomail("ECHO1", "One\r") + nul +
           next,
       {date + "|ALL|JOE|" + s72 + "|ECHO1|One\r [cut subject]", next_read, "end"}},
      {"subject of 106 characters with its NUL",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + std::string(34, 'x') + nul +
           echomail("ECHO1", "One\r") + nul + next,
       {date + "|ALL|JOE|" + s72 + "|ECHO1|One\r", next_read, "end"}},
      {"subject of 106 characters",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + std::string(34, 'x') +
           echomail("ECHO1", "One\r") + nul + next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX|" + std::string(34, 'x') +
            "AREA:ECHO1\rOne\r [cut subject]",
        next_read, "end"}},
      {"over-long subject with its NUL and an empty text",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + "xx" + nul + nul + next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX|", next_read, "end"}},
      // The text has no CR, but the next message follows its NUL: it is no
      // subject's rest.
      {"subject of 72 characters before a one-line text",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + "Hi" + nul + next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX|Hi [cut subject]", next_read, "end"}},
      {"subject of 72 characters and no text",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX| [cut subject]", next_read, "end"}},
      {"date of 20 characters",
       fixed + date + "Z" + "All" + nul + "Joe" + nul + "Subj" + nul + echomail("ECHO1", "One\r") +
           nul + next,
       {date + "Z|ALL|JOE|Subj|ECHO1|One\r [cut date]", next_read, "end"}},
      // Read as the date's rest, the fields after it would still end like
      // fields: only the missing text tells.
      {"date of 20 characters before a one-line text",
       fixed + date + "Z" + "All" + nul + "Joe" + nul + "Subj" + nul + "Hi" + nul + next,
       {date + "Z|ALL|JOE|Subj|MATRIX|Hi [cut date]", next_read, "end"}},
      {"date over-long with its NUL",
       fixed + date + " and then some" + nul + "All" + nul + "Joe" + nul + "Subj" + nul +
           echomail("ECHO1", "One\r") + nul + next,
       {date + " |ALL|JOE|Subj|ECHO1|One\r", next_read, "end"}},
      {"to name of 36 characters",
       fixed + date + nul + t36 + "Joe" + nul + "Subj" + nul + echomail("ECHO1", "One\r") + nul +
           next,
       {date + "|" + t36 + "|JOE|Subj|ECHO1|One\r [cut to name]", next_read, "end"}},
      {"from name of 36 characters",
       fixed + date + nul + "All" + nul + t36 + "Subj" + nul + echomail("ECHO1", "One\r") + nul +
           next,
       {date + "|ALL|" + t36 + "|Subj|ECHO1|One\r [cut from name]", next_read, "end"}},
      // The NUL after the name is the empty subject's: read as the name's,
      // the text would be the subject.
      {"from name of 36 characters before an empty subject",
       fixed + date + nul + "All" + nul + t36 + nul + echomail("ECHO1", "One\r") + nul + next,
       {date + "|ALL|" + t36 + "||ECHO1|One\r [cut from name]", next_read, "end"}},
      {"from name of 36 characters with its NUL",
       fixed + date + nul + "All" + nul + t36 + nul + "Subj" + nul + echomail("ECHO1", "One\r") +
           nul + next,
       {date + "|ALL|" + t36 + "|Subj|ECHO1|One\r", next_read, "end"}},
      {"to name over-long with its NUL",
       fixed + date + nul + t36 + "TTTT" + nul + "Joe" + nul + "Subj" + nul +
           echomail("ECHO1", "One\r") + nul + next,
       {date + "|" + t36 + "|JOE|Subj|ECHO1|One\r", next_read, "end"}},
      {"the file ends in a cut field's rest", fixed + date + nul + t36 + "TTTT", {"truncated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.read) << c.what;
}

// Packets of random messages, each with at most one slip in its fields
// (a field that fills its limit without a NUL, or one longer than its limit)
// and any form of text (a NUL inside it, empty with or without its NUL),
// with padding NULs or 0x1A between the messages and any kind of end: the
// reader gives back every message as written, cut to the limits, and ends
// at the end.
TEST(PacketReader, PacketsWithEverySlipReadBack) {
  std::mt19937 random(15);
  const auto pick = [&](int n) { return static_cast<int>(random() % n); };
  const auto word = [&](std::size_t length) {
    std::string w;
    while (w.size() < length) w.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789"[pick(37)]);
    return w;
  };
  const std::size_t limits[] = {kDateLimit, kNameLimit, kNameLimit, kSubjectLimit};
  const std::string fixed = testing::packed(TestMessage{}).substr(0, 14);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    std::vector<std::string> expected;
    const int count = 1 + pick(6);
    for (int i = 0; i < count; ++i) {
      std::string fields[] = {"07 Mar 94  09:05:11", word(1 + pick(30)), word(1 + pick(30)),
                              word(pick(60))};
      bool nul[] = {true, true, true, true};
      const int slip = pick(3);  // none, a full field without its NUL, an over-long field
      const int field = pick(4);
      if (slip == 1) {
        fields[field] = word(limits[field]);
        nul[field] = false;
      } else if (slip == 2) {
        fields[field] = word(limits[field] + 1 + pick(30));
      }
      const bool echomail = pick(2) == 0;
      // Without its NUL only a text that is empty (after its AREA line) can
      // end where the next message begins; a field slip wants a text after it.
      const int text_form = slip == 0 && i + 1 < count ? pick(4) : pick(3);
      std::string body;
      for (int lines = text_form == 3 ? 0 : slip == 0 ? pick(4) : 1 + pick(3); lines > 0; --lines)
        body += word(1 + pick(60)) + "\r";
      const std::string text = (echomail ? "AREA:ECHO" + std::to_string(i) + "\r" : "") + body;
      bytes += fixed;
      for (int f = 0; f < 4; ++f) bytes += fields[f] + (nul[f] ? std::string(1, '\0') : "");
      bytes += text;
      if (text_form == 0) bytes += '\0';
      if (text_form == 1) bytes += std::string("\0rest\r\0", 7);
      if (text_form == 2) bytes += std::string("\0\x02rest\0", 7);
      // text_form 3: no NUL at all, the next message follows.
      std::string read;
      for (int f = 0; f < 4; ++f) read += fields[f].substr(0, limits[f]) + "|";
      read += (echomail ? "ECHO" + std::to_string(i) : "MATRIX") + "|" + (echomail ? body : text);
      expected.push_back(read);
      if (text_form == 3) continue;
      switch (pick(4)) {
        case 1:
          bytes += '\0';
          break;
        case 2:
          bytes += std::string(1 + pick(5), '\0');
          break;
        case 3:
          bytes += std::string(1 + pick(5), '\x1A');
          break;
      }
    }
    switch (pick(4)) {
      case 0:
        bytes += std::string(2, '\0');
        break;
      case 1:
        bytes += std::string(2, '\0') + std::string(1 + pick(200), '\x1A');
        break;
      case 2:
        bytes += std::string(1 + pick(200), '\x1A');
        break;
    }
    PacketStream in(util::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    msgbase::InboundMessage m;
    DupeKey key;
    std::vector<std::string> got;
    MessageRead r;
    while ((r = read_packed_message(in, m, TossMode::kImport, 2, key)) == MessageRead::kMessage)
      got.push_back(m.date + "|" + m.to + "|" + m.from + "|" + m.subject + "|" + m.area_tag + "|" +
                    std::string(m.text.begin(), m.text.end()));
    ASSERT_EQ(got, expected) << "round " << round << ": " << ::testing::PrintToString(bytes);
    ASSERT_TRUE(r == MessageRead::kEnd || r == MessageRead::kEndOfFile) << "round " << round;
  }
}

}  // namespace
}  // namespace marlvex::import
