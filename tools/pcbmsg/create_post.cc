// pcbmsg create and pcbmsg post.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>

#include "host/clock.h"
#include "host/file.h"
#include "msgbase/append.h"
#include "msgbase/base_format.h"
#include "msgbase/base_writer.h"
#include "msgbase/msg_base.h"
#include "tool.h"
#include "util/format.h"

namespace marlvex::pcbmsg {

namespace {

using msgbase::kBlockSize;

// An empty base as the BBS leaves it: no messages yet, so high is 0 and the
// first message, number 1, gets index entry 0 (low is 1).
constexpr msgbase::MsgBaseHeader kEmptyBase{0, 1, 0};

struct PostOptions {
  std::string from = "SYSOP";
  std::string to = "ALL";
  std::string subject;
  bool is_private = false;
  bool echo = true;
  std::string date;  // mm-dd-yy
  std::string time;  // hh:mm
};

bool digits_at(const std::string& s, std::size_t at, int low, int high) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
    return false;
  const int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return v >= low && v <= high;
}

bool valid_date(const std::string& s) {
  return s.size() == 8 && s[2] == '-' && s[5] == '-' && digits_at(s, 0, 1, 12) &&
         digits_at(s, 3, 1, 31) && digits_at(s, 6, 0, 99);
}

bool valid_time(const std::string& s) {
  return s.size() == 5 && s[2] == ':' && digits_at(s, 0, 0, 23) && digits_at(s, 3, 0, 59);
}

std::optional<PostOptions> post_options(const Args& args, std::string& error) {
  PostOptions o;
  const std::time_t now = host::now();
  std::tm tm{};
  localtime_r(&now, &tm);
  o.date = util::format("%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  o.time = util::format("%02d:%02d", tm.tm_hour, tm.tm_min);
  for (const auto& [name, value] : args.options) {
    if (name == "--from") o.from = value;
    if (name == "--to") o.to = value;
    if (name == "--subject") o.subject = value;
    if (name == "--private") o.is_private = true;
    if (name == "--no-echo") o.echo = false;
    if (name == "--date") {
      if (!valid_date(value)) {
        error = "--date wants MM-DD-YY, not \"" + value + "\"";
        return std::nullopt;
      }
      o.date = value;
    }
    if (name == "--time") {
      if (!valid_time(value)) {
        error = "--time wants HH:MM, not \"" + value + "\"";
        return std::nullopt;
      }
      o.time = value;
    }
  }
  return o;
}

// Standard input with each line end (CR LF, LF or a lone CR) as the base's line end byte.
std::vector<std::uint8_t> read_text() {
  std::vector<std::uint8_t> raw;
  std::uint8_t buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) raw.insert(raw.end(), buf, buf + n);
  std::vector<std::uint8_t> text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      text.push_back(msgbase::kLineEnd);
    } else if (raw[i] == '\n') {
      text.push_back(msgbase::kLineEnd);
    } else {
      text.push_back(raw[i]);
    }
  }
  return text;
}

msgbase::MsgHeader post_header(const PostOptions& o) {
  msgbase::MsgHeader h;
  h.status = o.is_private ? msgbase::kStatusPrivate : msgbase::kStatusPublic;
  h.date = o.date;
  h.time = o.time;
  h.to = msgbase::base_name(o.to);
  h.from = msgbase::base_name(o.from);
  h.subject = o.subject.substr(0, msgbase::kMsgSubject.width);
  h.echo_flag = o.echo ? msgbase::kEcho : ' ';
  return h;
}

// Opens the base for appending, locked, with the index at the first free
// entry. Like the BBS, it leaves what a writer killed while appending left
// past the counted messages (marlvex cuts that off itself), but a message
// cut short at the end gets the blocks its header claims, as spaces, so
// that the new post starts after them and the chain of messages stays whole.
int open_for_post(const std::string& path, msgbase::MsgBase& base) {
  base.msgs_path = path;
  base.msgs = host::File::open(path, "r+b");
  if (!base.msgs) return fail("cannot open " + path + ": " + std::strerror(errno));
  if (!lock_base(path, base.msgs))
    return fail(path + " stays locked by another program; nothing posted");
  std::string failed;
  switch (msgbase::open_base_for_change(base, true, msgbase::UncountedTail::kComplete, failed)) {
    case msgbase::ChangeOpen::kOpen:
      break;
    case msgbase::ChangeOpen::kCannotRead:
      return fail(path + " is too short for a message base; nothing posted");
    case msgbase::ChangeOpen::kBadNumbers:
      return fail(util::format("%s has damaged header numbers (high %d, low %d); see pcbmsg check",
                               path.c_str(), base.high, base.low));
    case msgbase::ChangeOpen::kIndexNotOpened:
      return fail("cannot open " + failed + ": " + std::strerror(errno));
  }
  return kDone;
}

// The files of a new base, MSGS first, as the options choose them.
std::optional<std::vector<std::string>> create_paths(const Args& args, std::string& error) {
  bool idx = false;
  bool ndx = true;
  for (const auto& option : args.options) {
    if (option.first == "--idx") idx = true;
    if (option.first == "--no-ndx") ndx = false;
  }
  if (args.words.size() != 1) {
    error = "wants one PATH";
    return std::nullopt;
  }
  const std::string& path = args.words[0];
  std::vector<std::string> paths{path};
  if (ndx) paths.push_back(msgbase::ndx_path(path));
  if (idx || !ndx) paths.push_back(msgbase::idx_path(path));
  return paths;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += names[i];
  }
  return s;
}

}  // namespace

int run_create(const Args& args) {
  std::string error;
  const auto paths = create_paths(args, error);
  if (!paths) return usage_error("create", error);
  const std::string& path = paths->front();
  // An index left from an old base beside the new one would be taken for its own.
  for (const std::string& p : {path, msgbase::ndx_path(path), msgbase::idx_path(path)})
    if (host::file_exists(p)) return fail(p + " already exists; nothing created");
  const auto header = msgbase::encode_msg_base_header(kEmptyBase);
  for (std::size_t i = 0; i < paths->size(); ++i) {
    const std::string& p = (*paths)[i];
    const bool ok = i == 0 ? host::write_file_atomic(p, header) : host::write_file_atomic(p, {});
    if (!ok) {
      const int e = errno;
      for (std::size_t j = 0; j < i; ++j) host::remove_file((*paths)[j]);
      return fail("cannot create " + p + ": " + std::strerror(e));
    }
  }
  std::printf("Created %s\n", joined(*paths).c_str());
  return kDone;
}

int run_post(const Args& args) {
  if (args.words.size() != 1) return usage_error("post", "wants one PATH");
  std::string error;
  auto options = post_options(args, error);
  if (!options) return usage_error("post", error);
  const std::string& path = args.words[0];
  // The text is read first, so that the lock is not held while it is typed.
  const std::vector<std::uint8_t> text = read_text();

  msgbase::MsgBase base;
  if (const int r = open_for_post(path, base); r != kDone) return r;
  const std::size_t stored = msgbase::write_message(base, post_header(*options), text);
  const bool written = !msgbase::base_write_error(base) && msgbase::write_base_numbers(base);
  const std::optional<msgbase::BaseWriteError> failure = msgbase::base_write_error(base);
  // A message that did not reach the files whole is taken out again, under the lock.
  if (!written) msgbase::cut_uncounted_messages(base);
  const bool closed = base.index.close() && base.idx.close();
  msgbase::unlock_base(base.msgs);
  if (!(base.msgs.close() && closed && written)) {
    const std::string file = failure ? failure->path : path;
    return fail("cannot write to " + file + ": " + std::strerror(failure ? failure->error : errno) +
                (written ? "" : "; nothing posted"));
  }
  if (stored < text.size()) std::fprintf(stderr, "pcbmsg: the text was cut to %zu bytes\n", stored);
  std::printf("Posted message %d to %s\n", base.high, path.c_str());
  return kDone;
}

}  // namespace marlvex::pcbmsg
