// Test support: a small hub in a scratch folder. Its MARLVEX.CFG is written
// as text and read with the real configuration reader, so that the NODE
// lines' positions are counted as in a run: main address 2:280/5, AKA 1 at
// 2:281/7, areas 1 ECHO1, 2 ECHO2, 3 ECHO3, 5 ECHO5, 7 HIGH (level 10),
// 8 ECHO8; link 2:280/4 (password SECRET, level 5, areas 1-3,5) and link
// 2:280/6 (no password, USE_AKA 1, no areas), each after blank lines. The
// netmail and lost-mail bases exist empty; MAIL is the netmail folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "config/reader.h"
#include "frame/run.h"
#include "msgbase/base_check.h"
#include "msgbase/base_format.h"
#include "msgbase/inbound_message.h"
#include "netmail/areafix.h"
#include "outbound/msg_folder.h"
#include "netmail/special_base.h"
#include "outbound/stored_message.h"
#include "support/run_binary.h"
#include "util/bytes.h"

namespace marlvex::testing {

inline constexpr char kE3 = static_cast<char>(0xE3);

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// An empty base as the BBS makes it: high 0, low 1, no active message.
inline void create_base(const std::string& msgs_path) {
  auto b = msgbase::encode_msg_base_header({0, 1, 0});
  write_bytes(msgs_path, std::string(b.begin(), b.end()));
  write_bytes(msgs_path + ".NDX", "");
}

struct BaseMessage {
  msgbase::MsgHeader header;
  std::string text;  // without the padding after it
};

// The messages of a base in index order; the base must be sound.
inline std::vector<BaseMessage> read_base(const std::string& msgs_path) {
  std::string msgs = read_bytes(msgs_path);
  std::string index = read_bytes(msgs_path + ".NDX");
  EXPECT_EQ(msgbase::check_msg_base(as_bytes(msgs), as_bytes(index)), std::vector<std::string>{});
  std::vector<BaseMessage> out;
  for (std::size_t e = 0; e + 4 <= index.size(); e += 4) {
    auto entry = msgbase::decode_index_entry(as_bytes(index).subspan(e).first<4>());
    std::int64_t at = msgbase::block_offset(entry.header_block);
    if (entry.header_block <= 1 || at + 128 > static_cast<std::int64_t>(msgs.size())) continue;
    BaseMessage m;
    m.header = msgbase::decode_msg_header(as_bytes(msgs).subspan(at).first<128>());
    m.text = msgs.substr(at + 128, msgbase::text_length(m.header));
    m.text.erase(m.text.find_last_not_of(' ') + 1);
    out.push_back(m);
  }
  return out;
}

// A *.MSG of the netmail folder, decoded.
struct MsgFile {
  outbound::StoredMessage header;
  std::string text;
};

inline MsgFile read_msg_file(const std::string& path) {
  std::string bytes = read_bytes(path);
  auto h = outbound::decode_stored_header(as_bytes(bytes));
  EXPECT_TRUE(h.has_value()) << path;
  return {h.value_or(outbound::StoredMessage{}), outbound::stored_message_text(as_bytes(bytes))};
}

// Sets a file's modification time to a local date and time.
inline std::time_t local_time(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}
inline void set_mtime(const std::string& path, std::time_t t) {
  timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

class Hub {
 public:
  // The clock of every stamp the code under test takes: 7 Mar 1994 09:05:33 UTC.
  static constexpr const char* kNow = "763031133";

  Hub() : ctx(folder, special) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("MARLVEX_NOW", kNow, 1);
    for (const char* dir : {"mail", "fd", "netmail", "lost", "work", "in"})
      std::filesystem::create_directories(d / dir);
    create_base(d / "netmail/MATRIX");
    create_base(d / "lost/LOST");
    run.out.console = host::Console(false);
    run.out.no_bell = true;
    run.out.log = host::File::open(d / "MARLVEX.LOG", "a");
    ctx.config_path = d / "MARLVEX.CFG";
    write_config(default_config());
  }
  ~Hub() { ::unsetenv("MARLVEX_NOW"); }

  std::string default_config() const {
    const std::string& p = d.path();
    return "ORIGIN 2:280/5\r\n"
           "AKA 1 2:281/7\r\n"
           "NET_MAIL " +
           p +
           "/netmail\r\n"
           "LOST_MAIL " +
           p +
           "/lost\r\n"
           "MAIL " +
           p +
           "/mail\r\n"
           "FRONTDOOR " +
           p +
           "/fd\r\n"
           "FILE " +
           p +
           "/in\r\n"
           "WORK " +
           p +
           "/work\r\n"
           "AREA 1 ECHO1 " +
           p +
           "/echo1\r\n"
           "AREA 2 ECHO2 " +
           p +
           "/echo2\r\n"
           "AREA 3 ECHO3 " +
           p +
           "/echo3\r\n"
           "AREA 5 ECHO5 " +
           p +
           "/echo5\r\n"
           "AREA 7 HIGH " +
           p +
           "/high\r\n"
           "AREA_LEVEL 10\r\n"
           "AREA 8 ECHO8 " +
           p +
           "/echo8\r\n"
           "; the links\r\n"
           "\r\n"
           "\r\n"
           "NODE 2:280/4 1-3,5\r\n"
           "  PASSWORD secret\r\n"
           "NODE_LEVEL 5\r\n"
           "   \r\n"
           "NODE 2:280/6\r\n"
           "\tUSE_AKA 1\r\n"
           "\r\n"
           "COMPRESS ARJ\r\n";
  }

  // Writes MARLVEX.CFG and reads it into the run's configuration.
  void write_config(const std::string& text) {
    write_bytes(ctx.config_path, text);
    run.cfg = config::Config{};
    config::ReadResult r = config::read_config_text(host::decode_dos_text(as_bytes(text)), run.cfg);
    ASSERT_TRUE(r.ok) << r.error.text << " line " << r.error.line;
  }
  std::string config_text() const { return read_bytes(ctx.config_path); }

  // A request as the tosser hands it over: base text, subject in upper case.
  msgbase::InboundMessage request(const config::FtnAddress& from, const std::string& subject,
                                  const std::string& lines) const {
    msgbase::InboundMessage m;
    m.date = "07 Mar 94  08:00:00";
    m.to = "AREAFIX";
    m.from = "JOE SYSOP";
    m.subject = subject;
    m.origin_zone = from.zone;
    m.origin_point = from.point;
    util::put_le16(m.header, 2, from.node);
    util::put_le16(m.header, 6, from.net);
    m.area_tag = "MATRIX";
    m.netmail = true;
    m.text.assign(lines.begin(), lines.end());
    return m;
  }

  struct Output {
    std::string out;
    std::string err;
  };

  // packet_origin: the origin of the packet that brought it; none for the
  // netmail folder. The files the request leaves are written at once, as
  // the netmail folder's import writes them.
  Output answer(const msgbase::InboundMessage& m,
                const config::FtnAddress* packet_origin = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    netmail::process_areafix_request(run, ctx, m, m.text, packet_origin);
    netmail::write_areafix_files(run, ctx);
    Output o;
    o.err = ::testing::internal::GetCapturedStderr();
    o.out = ::testing::internal::GetCapturedStdout();
    return o;
  }

  // Closes the netmail base so that its numbers are written back.
  std::vector<BaseMessage> netmail_base() {
    ::testing::internal::CaptureStdout();
    netmail::close_special_base(run, special);
    ::testing::internal::GetCapturedStdout();
    return read_base(d / "netmail/MATRIX");
  }

  std::vector<std::string> mail_files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(d / "mail"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  MsgFile mail(const std::string& name) const { return read_msg_file(d / ("mail/" + name)); }

  std::string log() {
    run.out.log.flush();
    return read_bytes(d / "MARLVEX.LOG");
  }

  ScratchDir d;
  InFolder in_folder{d.path()};
  frame::Run run;
  outbound::MsgFolder folder;
  netmail::SpecialBaseState special;
  netmail::AreafixContext ctx;
};

}  // namespace marlvex::testing
