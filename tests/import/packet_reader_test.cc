// The packet reader on header fields that lack their NUL: each field keeps
// exactly what is its own, and the next field, the text and the next message
// stay in place; an over-long field is skipped only when what follows reads
// as the rest of the header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/packet_builder.h"
#include "import/packet_reader.h"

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
      {"subject of 72 characters", fixed + date + nul + "All" + nul + "Joe" + nul + s72 +
                                       echomail("ECHO1", "One\r") + nul + next,
       {date + "|ALL|JOE|" + s72 + "|ECHO1|One\r [cut subject]", next_read, "end"}},
      {"subject of 106 characters with its NUL",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + std::string(34, 'x') + nul +
           echomail("ECHO1", "One\r") + nul + next,
       {date + "|ALL|JOE|" + s72 + "|ECHO1|One\r", next_read, "end"}},
      {"subject of 106 characters", fixed + date + nul + "All" + nul + "Joe" + nul + s72 +
                                        std::string(34, 'x') + echomail("ECHO1", "One\r") + nul +
                                        next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX|" + std::string(34, 'x') + "AREA:ECHO1\rOne\r [cut subject]",
        next_read, "end"}},
      {"over-long subject with its NUL and an empty text",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + "xx" + nul + nul + next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX|", next_read, "end"}},
      // The text has no CR, but the next message follows its NUL: it is no
      // subject's rest.
      {"subject of 72 characters before a one-line text",
       fixed + date + nul + "All" + nul + "Joe" + nul + s72 + "Hi" + nul + next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX|Hi [cut subject]", next_read, "end"}},
      {"subject of 72 characters and no text", fixed + date + nul + "All" + nul + "Joe" + nul +
                                                   s72 + next,
       {date + "|ALL|JOE|" + s72 + "|MATRIX| [cut subject]", next_read, "end"}},
      {"date of 20 characters", fixed + date + "Z" + "All" + nul + "Joe" + nul + "Subj" + nul +
                                    echomail("ECHO1", "One\r") + nul + next,
       {date + "Z|ALL|JOE|Subj|ECHO1|One\r [cut date]", next_read, "end"}},
      // Read as the date's rest, the fields after it would still end like
      // fields: only the missing text tells.
      {"date of 20 characters before a one-line text",
       fixed + date + "Z" + "All" + nul + "Joe" + nul + "Subj" + nul + "Hi" + nul + next,
       {date + "Z|ALL|JOE|Subj|MATRIX|Hi [cut date]", next_read, "end"}},
      {"date over-long with its NUL", fixed + date + " and then some" + nul + "All" + nul + "Joe" +
                                          nul + "Subj" + nul + echomail("ECHO1", "One\r") + nul +
                                          next,
       {date + " |ALL|JOE|Subj|ECHO1|One\r", next_read, "end"}},
      {"to name of 36 characters", fixed + date + nul + t36 + "Joe" + nul + "Subj" + nul +
                                       echomail("ECHO1", "One\r") + nul + next,
       {date + "|" + t36 + "|JOE|Subj|ECHO1|One\r [cut to name]", next_read, "end"}},
      {"from name of 36 characters", fixed + date + nul + "All" + nul + t36 + "Subj" + nul +
                                         echomail("ECHO1", "One\r") + nul + next,
       {date + "|ALL|" + t36 + "|Subj|ECHO1|One\r [cut from name]", next_read, "end"}},
      {"to name over-long with its NUL", fixed + date + nul + t36 + "TTTT" + nul + "Joe" + nul +
                                             "Subj" + nul + echomail("ECHO1", "One\r") + nul + next,
       {date + "|" + t36 + "|JOE|Subj|ECHO1|One\r", next_read, "end"}},
      {"the file ends in a cut field's rest", fixed + date + nul + t36 + "TTTT", {"truncated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.read) << c.what;
}

}  // namespace
}  // namespace marlvex::import
