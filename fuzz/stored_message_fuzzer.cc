// A *.MSG file of the netmail folder: the 190-byte header and the text. What
// is decoded encodes again into a header that decodes to the same message
// (text fields at most one character shorter, to keep their NUL).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "outbound/stored_message.h"

namespace {

using marlvex::outbound::StoredMessage;

bool same_numbers(const StoredMessage& a, const StoredMessage& b) {
  return a.times_read == b.times_read && a.dest_node == b.dest_node && a.orig_node == b.orig_node &&
         a.cost == b.cost && a.orig_net == b.orig_net && a.dest_net == b.dest_net &&
         a.dest_zone == b.dest_zone && a.orig_zone == b.orig_zone && a.dest_point == b.dest_point &&
         a.orig_point == b.orig_point && a.reply_to == b.reply_to && a.attribute == b.attribute &&
         a.next_reply == b.next_reply;
}

// The re-encoded field keeps the decoded one, cut to width - 1 characters.
bool kept(const std::string& decoded, const std::string& again, std::size_t width) {
  return again == decoded.substr(0, width - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex::outbound;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<StoredMessage> m = decode_stored_header(bytes);
  const std::string text = stored_message_text(bytes);
  FUZZ_CHECK(m.has_value() == (size >= kStoredHeaderSize));
  FUZZ_CHECK(text.size() + kStoredHeaderSize <=
             (size > kStoredHeaderSize ? size : kStoredHeaderSize));
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  if (!m) return 0;
  FUZZ_CHECK(m->from.size() <= kStoredNameWidth && m->to.size() <= kStoredNameWidth);
  FUZZ_CHECK(m->subject.size() <= kStoredSubjectWidth && m->date.size() <= kStoredDateWidth);

  const auto header = encode_stored_header(*m);
  const std::optional<StoredMessage> again = decode_stored_header(header);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same_numbers(*m, *again));
  FUZZ_CHECK(kept(m->from, again->from, kStoredNameWidth));
  FUZZ_CHECK(kept(m->to, again->to, kStoredNameWidth));
  FUZZ_CHECK(kept(m->subject, again->subject, kStoredSubjectWidth));
  FUZZ_CHECK(kept(m->date, again->date, kStoredDateWidth));
  return 0;
}
