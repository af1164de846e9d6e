// Taking netmail from the mailer's netmail folder into the netmail base.
#include "netmail/folder_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "areafix/hub.h"
#include "host/clock.h"
#include "outbound/stored_message.h"

namespace marlvex::netmail {
namespace {

using testing::BaseMessage;
using testing::Hub;
using testing::kE3;
using testing::local_time;

// A message from 2:280/4 to the net and node given.
outbound::StoredMessage header_to(std::uint16_t net, std::uint16_t node,
                                  const std::string& subject) {
  // The subject is what the tests tell messages apart by, as taken() returns nothing else.
  outbound::StoredMessage h;
  h.from = "Joe Sysop";
  h.to = "Sysop";
  h.subject = subject;
  h.date = "07 Mar 94  08:00:00";
  h.orig_net = 280;
  h.orig_node = 4;
  h.orig_zone = 2;
  h.dest_net = net;
  h.dest_node = node;
  h.dest_zone = 2;
  h.cost = 1;
  h.attribute = outbound::kAttrPrivate | outbound::kAttrLocal;
  return h;
}

// With nul false the text ends where the file ends, without the closing zero byte.
std::string msg_bytes(const outbound::StoredMessage& h, const std::string& text, bool nul = true) {
  auto b = outbound::encode_stored_header(h);
  return std::string(b.begin(), b.end()) + text + (nul ? std::string(1, '\0') : "");
}

// Puts files with chosen times into the mail folder, scans them and reads back what reached the
// netmail base. The run and its stamp live as long as the object, so a second scan() acts like a
// later run that starts from the saved stamp.
struct Folder : Hub {
  void put(const std::string& name, const std::string& bytes, std::time_t mtime) {
    // The time is set after the write, since writing would set it to the present.
    testing::write_bytes(d / ("mail/" + name), bytes);
    testing::set_mtime(d / ("mail/" + name), mtime);
  }
  void put(const std::string& name, const outbound::StoredMessage& h, std::time_t mtime,
           const std::string& text = "Hello\r\n") {
    put(name, msg_bytes(h, text), mtime);
  }
  // No value gives the default stamp, that of a first run; otherwise the time is turned into the
  // same DOS date and time pair that stamp_is compares.
  void set_stamp(std::optional<std::time_t> t) {
    run.netmail_stamp =
        t ? frame::NetmailStamp{host::dos_date(*t), host::dos_time(*t)} : frame::NetmailStamp{};
  }

  struct Scan {
    int result = 0;
    std::string out;
    std::string err;
  };
  // Both streams are captured, because errors go to one and notices to the other. With import
  // false the scan is used just to see which message numbers are taken.
  Scan scan(bool import = true) {
    Scan s;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    s.result = scan_netmail_folder(run, ctx, import);
    s.err = ::testing::internal::GetCapturedStderr();
    s.out = ::testing::internal::GetCapturedStdout();
    return s;
  }
  // The subjects of the messages in the netmail base.
  std::vector<std::string> taken() {
    std::vector<std::string> subjects;
    for (const BaseMessage& m : netmail_base())
      subjects.push_back(msgbase::trim_field(m.header.subject));
    return subjects;
  }
  bool stamp_is(std::time_t t) const {
    return run.netmail_stamp.date == host::dos_date(t) &&
           run.netmail_stamp.time == host::dos_time(t);
  }
};

// --- Which files are new ----------------------------------------------------

struct StampCase {
  const char* name;
  std::optional<std::time_t> stamp;  // none: the first run (0, 0)
  std::vector<std::time_t> files;    // 1.MSG, 2.MSG, ... with these times
  std::vector<std::string> taken;    // their subjects, "1", "2", ...
  std::time_t new_stamp;
};
// Lets gtest print the name of a case instead of its raw bytes.
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class StampRules : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampRules, OnlyFilesLaterThanTheStampAreTaken) {
  const StampCase& c = GetParam();
  Folder f;
  // With kBoth the files stay in the folder, so in the second scan below only the stamp can keep
  // them out.
  f.run.cfg.net_toss = config::NetToss::kBoth;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    // The subject is the number in the file name, so the subjects taken show directly which files
    // were new.
    std::string n = std::to_string(i + 1);
    f.put(n + ".MSG", header_to(280, 5, n), c.files[i]);
  }
  f.set_stamp(c.stamp);
  // The result is 1 even in the cases where nothing is taken: it tells that there were message
  // files, not that any was new.
  EXPECT_EQ(f.scan().result, 1);
  EXPECT_EQ(f.taken(), c.taken);
  EXPECT_TRUE(f.stamp_is(c.new_stamp));
  // The stamp keeps them from being taken again.
  f.scan();
  // The counter runs on over both scans, so a file taken twice would raise it above the number
  // expected.
  EXPECT_EQ(f.run.cfg.net_mail_area().imported_this_run, c.taken.size());
  EXPECT_TRUE(f.stamp_is(c.new_stamp));
}

const std::time_t kMarch1 = local_time(1994, 3, 1, 10, 0);
const std::time_t kMarch2 = local_time(1994, 3, 2, 10, 0);
const std::time_t kMarch3 = local_time(1994, 3, 3, 10, 0);

// The first case lists the later file first: the stamp must end at the latest time and not at that
// of the last file. In the third, 12:00 on 10 May beats 18:00 on 10 April, so the date has to be
// compared before the time. The names become parts of the test names and may hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Stamps, StampRules,
    ::testing::Values(
        StampCase{"FirstRunTakesEveryFile", std::nullopt, {kMarch2, kMarch1}, {"1", "2"}, kMarch2},
        StampCase{"OldAndNewer", kMarch1, {kMarch1, kMarch2}, {"2"}, kMarch2},
        StampCase{"LaterDayEarlierHourIsNewer",
                  local_time(1993, 4, 10, 18, 0),
                  {local_time(1993, 5, 10, 12, 0)},
                  {"1"},
                  local_time(1993, 5, 10, 12, 0)},
        StampCase{"SameDayLaterMinuteIsNewer", kMarch2, {kMarch2 + 60}, {"1"}, kMarch2 + 60},
        StampCase{"EqualStampIsNotTaken", kMarch2, {kMarch2}, {}, kMarch2},
        // The mailer wrote a file later but with an older stamp than one seen.
        StampCase{"OlderThanTheStampIsNeverTaken", kMarch3, {kMarch1, kMarch2}, {}, kMarch3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderImport, AnEmptyFolderChangesNothing) {
  Folder f;
  // A file that is no .MSG doesn't count, so the folder is still empty for the scan and the result
  // is 0.
  testing::write_bytes(f.d / "mail/readme.txt", "x");
  f.set_stamp(kMarch1);
  EXPECT_EQ(f.scan().result, 0);
  EXPECT_TRUE(f.stamp_is(kMarch1));
  EXPECT_EQ(f.folder.next_msg_number, 0);
  EXPECT_TRUE(f.taken().empty());
}

TEST(FolderImport, OnlyMailToOurAddressesIsTaken) {
  Folder f;
  // Files taken are deleted in this mode, so those left in the folder are the ones the scan
  // declined.
  f.run.cfg.net_toss = config::NetToss::kPcboard;
  f.put("1.MSG", header_to(280, 5, "main"), kMarch1);
  f.put("2.MSG", header_to(281, 7, "aka"), kMarch1);
  f.put("3.MSG", header_to(280, 9, "other node"), kMarch2);
  // Each half matches one of our addresses, but not the same one: net and node must fit together.
  f.put("4.MSG", header_to(281, 5, "aka net, main node"), kMarch1);
  outbound::StoredMessage zone = header_to(280, 5, "other zone and point");
  // Only net and node decide; a foreign zone and a point don't keep the message out.
  zone.dest_zone = 7;
  zone.dest_point = 3;
  f.put("5.MSG", zone, kMarch1);
  f.scan();
  EXPECT_EQ(f.taken(), (std::vector<std::string>{"main", "aka", "other zone and point"}));
  // Mail for others stays, and once the stamp is past it, it is not looked at again.
  EXPECT_EQ(f.mail_files(), (std::vector<std::string>{"3.MSG", "4.MSG"}));
  // March 2 is the time of 3.MSG, which wasn't taken: the stamp moves past every file seen, not
  // only past those imported.
  EXPECT_TRUE(f.stamp_is(kMarch2));
  const std::string log = f.log();
  EXPECT_NE(log.find("Imported : 1.MSG"), std::string::npos) << log;
  EXPECT_EQ(log.find("3.MSG"), std::string::npos) << log;
}

TEST(FolderImport, PcboardDeletesWhatItTookBothLeavesIt) {
  for (config::NetToss toss : {config::NetToss::kPcboard, config::NetToss::kBoth}) {
    Folder f;
    f.run.cfg.net_toss = toss;
    f.put("1.MSG", header_to(280, 5, "one"), kMarch1);
    f.scan();
    const bool kept = toss == config::NetToss::kBoth;
    EXPECT_EQ(f.mail_files().size(), kept ? 1u : 0u);
    // The next run, with the stamp saved, does not take the kept file again.
    f.scan();
    // In both modes the message is there once: in one because its file is gone, in the other
    // because of the stamp.
    EXPECT_EQ(f.taken(), std::vector<std::string>{"one"});
  }
}

// A file leaves the folder only once the netmail base counts its message on
// disk: a run killed right after the delete loses nothing.
TEST(FolderImport, TheBaseCountsAMessageBeforeItsFileGoes) {
  Folder f;
  f.run.cfg.net_toss = config::NetToss::kPcboard;
  f.put("1.MSG", header_to(280, 5, "one"), kMarch1);
  f.put("2.MSG", header_to(280, 5, "two"), kMarch1 + 60);
  f.scan();
  EXPECT_TRUE(f.mail_files().empty());
  // The base must still be open here, otherwise closing it could have written the counts, and the
  // read below would prove nothing about the order of count and delete.
  ASSERT_TRUE(f.special.netmail_open) << "the base is still open";
  std::vector<std::string> on_disk;
  for (const BaseMessage& m : testing::read_base(f.d / "netmail/MATRIX"))
    on_disk.push_back(msgbase::trim_field(m.header.subject));
  EXPECT_EQ(on_disk, (std::vector<std::string>{"one", "two"}));
}

// The mailer may send and remove a file between the listing and its turn.
TEST(FolderImport, AFileGoneSinceTheListingIsPassedOver) {
  Folder f;
  // The entry looks like one from a listing, but no such file was ever put in the folder. The
  // function is called directly because a scan would list only files that exist.
  FolderEntry gone{"7.MSG", host::dos_date(kMarch1), host::dos_time(kMarch1), 200};
  ::testing::internal::CaptureStderr();
  take_netmail_file(f.run, f.ctx, gone);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(f.taken().empty());
}

TEST(FolderImport, TheStoredMessage) {
  Folder f;
  // The header says zone 2 and no point, while the text has INTL with zone 3 and FMPT with point
  // 5. The stored FROM line must use the latter two: 3:33/44.5.
  outbound::StoredMessage h = header_to(280, 5, "Mixed Case Subject");
  h.orig_net = 33;
  h.orig_node = 44;
  // The literal is split before FMPT because F is a hex digit and would otherwise be read as part
  // of the \x01 escape.
  f.put("7.MSG", h, kMarch1,
        "\x01INTL 2:280/5 3:33/44\r\x01"
        "FMPT 5\rFirst line\r\nSecond\r\n");
  f.scan();
  std::vector<BaseMessage> base = f.netmail_base();
  ASSERT_EQ(base.size(), 1u);
  // The \x01 bytes are dropped, and a bare \r and an \r\n each become a single line end.
  EXPECT_EQ(base[0].text, std::string("FROM: (3:33/44.5)") + kE3 + "INTL 2:280/5 3:33/44" + kE3 +
                              "FMPT 5" + kE3 + "First line" + kE3 + "Second" + kE3);
  // Names are stored in capitals, the subject keeps its case.
  EXPECT_EQ(msgbase::trim_field(base[0].header.to), "SYSOP");
  EXPECT_EQ(msgbase::trim_field(base[0].header.from), "JOE SYSOP");
  EXPECT_EQ(msgbase::trim_field(base[0].header.subject), "Mixed Case Subject");
  // Made from "07 Mar 94  08:00:00" in the header: month first, and the seconds dropped. The star
  // below comes from the private attribute.
  EXPECT_EQ(base[0].header.date, "03-07-94");
  EXPECT_EQ(base[0].header.time, "08:00");
  EXPECT_EQ(base[0].header.status, '*');
}

TEST(FolderImport, NumbersWrittenLaterGoAboveTheFolder) {
  Folder f;
  f.put("3.MSG", header_to(280, 9, "not ours"), kMarch1);
  // 12 is the highest as a number, though "3.MSG" sorts after it as text; the next name must be
  // 13. Mail for others counts as well, since its file holds the number.
  f.put("12.MSG", header_to(280, 9, "not ours"), kMarch1);
  f.scan(false);
  EXPECT_EQ(outbound::new_msg_file_name(f.run, f.folder), "13.msg");
  // Numbers this run gave out already are never handed out again.
  f.folder.next_msg_number = 40;
  f.scan(false);
  // 13 would follow from the folder, but the counter may only go up.
  EXPECT_EQ(f.folder.next_msg_number, 40);
}

// The mailer on this system names its files in lower case.
TEST(FolderImport, LowerCaseNamesAreTakenAndNumberedAbove) {
  Folder f;
  f.run.cfg.net_toss = config::NetToss::kPcboard;
  f.put("2.msg", header_to(280, 5, "lower"), kMarch1);
  f.put("3.MSG", header_to(280, 5, "upper"), kMarch1);
  // Not for us, so it stays, yet its number still pushes the next one to 16.
  f.put("15.msg", header_to(280, 9, "not ours"), kMarch1);
  f.scan();
  EXPECT_EQ(f.taken(), (std::vector<std::string>{"lower", "upper"}));
  EXPECT_EQ(f.mail_files(), std::vector<std::string>{"15.msg"});
  EXPECT_EQ(outbound::new_msg_file_name(f.run, f.folder), "16.msg");
}

TEST(FolderImport, AShortFileIsReportedAndStays) {
  Folder f;
  f.run.cfg.net_toss = config::NetToss::kPcboard;
  std::string full = msg_bytes(header_to(280, 5, "short"), "x");
  // One byte less than the 190-byte header of a stored message; the empty file below is the
  // extreme of the same case.
  f.put("1.MSG", full.substr(0, 189), kMarch1);
  f.put("2.MSG", "", kMarch1);
  // Comes after the two bad files, to show that an error on one file doesn't stop the rest.
  f.put("3.MSG", header_to(280, 5, "good"), kMarch1);
  Folder::Scan s = f.scan();
  EXPECT_NE(s.err.find("ERROR: Netmail file 1.MSG is shorter than its header"), std::string::npos)
      << s.err;
  EXPECT_NE(s.err.find("ERROR: Netmail file 2.MSG is shorter than its header"), std::string::npos)
      << s.err;
  EXPECT_EQ(f.taken(), std::vector<std::string>{"good"});
  // Even in the mode that deletes, a file that couldn't be read as a message is kept.
  EXPECT_EQ(f.mail_files(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

TEST(FolderImport, AHeaderWithoutTextIsAnEmptyMessage) {
  Folder f;
  // The file ends right after the header, without even a zero byte. The base then has just the
  // FROM line, with the address from the header and point 0, as there is no INTL or FMPT.
  f.put("1.MSG", msg_bytes(header_to(280, 5, "empty"), "", false), kMarch1);
  f.scan();
  std::vector<BaseMessage> base = f.netmail_base();
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].text, std::string("FROM: (2:280/4.0)") + kE3);
}

TEST(FolderImport, ATextLongerThanTheBufferIsCutAndReported) {
  // The longest text that fits is 65534 bytes, with or without the zero byte after it; one byte
  // more is cut and reported.
  struct Case {
    std::size_t length;
    bool nul;
    bool cut;
  };
  for (const Case c :
       {Case{65534, true, false}, Case{65534, false, false}, Case{65535, false, true},
        Case{200000, false, true}, Case{200000, true, true}}) {
    Folder f;
    f.put("1.MSG", msg_bytes(header_to(280, 5, "long"), std::string(c.length, 'a'), c.nul),
          kMarch1);
    Folder::Scan s = f.scan();
    EXPECT_EQ(s.err.find("ERROR: Message text to long!") != std::string::npos, c.cut)
        << c.length << " " << s.err;
    // A message that was cut is still taken, with an error but not refused.
    EXPECT_EQ(f.taken(), std::vector<std::string>{"long"});
  }
}

TEST(FolderImport, AnAreafixRequestIsStoredMaskedAndAnswered) {
  Folder f;
  f.run.cfg.net_toss = config::NetToss::kPcboard;
  f.put("3.MSG", header_to(280, 9, "not ours"), kMarch1);
  // The first word of the subject is the password and -q an option that must survive the masking.
  // The request goes to our second address, 281/7, so AreaFix has to answer there too.
  outbound::StoredMessage h = header_to(281, 7, "secret -q");
  h.to = "AreaFix";
  f.put("12.MSG", h, kMarch2, "+ECHO8\r\n-ECHO1\r\nlast line without end");
  Folder::Scan s = f.scan();

  std::vector<BaseMessage> base = f.netmail_base();
  // ASSERT, because both entries are read by index below.
  ASSERT_EQ(base.size(), 2u);
  // First the request itself, its password masked; then the report.
  EXPECT_EQ(msgbase::trim_field(base[0].header.subject), "******** -q");
  EXPECT_EQ(msgbase::trim_field(base[0].header.to), "AREAFIX");
  EXPECT_EQ(msgbase::trim_field(base[1].header.subject), "Re: Node change request");
  EXPECT_EQ(base[1].text.find("TO: (280/4)"), 0u);
  // The reply is numbered above everything in the folder, the request is gone.
  EXPECT_EQ(f.mail_files(), (std::vector<std::string>{"13.msg", "3.MSG"}));
  EXPECT_EQ(f.mail("13.msg").header.dest_node, 4);
  // The request added area 8 and dropped area 1, so the node's line now has the one and not the
  // other.
  EXPECT_NE(f.config_text().find("NODE     2:280/4  2-3,5,8\r\n"), std::string::npos);
  EXPECT_NE(s.out.find("Changed configuration"), std::string::npos);
  const std::string log = f.log();
  EXPECT_NE(log.find("Imported : 12.MSG"), std::string::npos) << log;
  EXPECT_NE(log.find("AreaFix  : 2:280/4.0 Add/Drop"), std::string::npos) << log;
  // Both spellings are searched, since a field put in capitals on its way would hide the password
  // from a search for the lower-case form.
  for (const char* secret : {"secret", "SECRET"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(base[0].text.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace marlvex::netmail
