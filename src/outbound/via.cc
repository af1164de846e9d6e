/*
 * Writes the Via line for a netmail and searches a text for Via lines that name one of our
 * addresses. The scan splits the text into lines, picks those with the keyword, breaks them into
 * words and gives each word to parse_full_address, which accepts a word only as a whole. Writing
 * takes its time stamp through calendar arithmetic done here, without the C library's time
 * functions.
 */
#include "outbound/via.h"

#include <cstdint>

#include "util/format.h"

namespace marlvex::outbound {

namespace {

constexpr std::size_t kFieldWidth = 10;

struct CivilTime {
  long long year;
  unsigned month, day, hour, minute, second;
};

// The UTC calendar date and time of a time stamp, by the days-from-civil
// arithmetic (proleptic Gregorian), so that no time zone is ever consulted.
CivilTime utc_time(std::time_t when) {
  long long t = static_cast<long long>(when);
  long long days = t / 86400;
  long long secs = t % 86400;
  // Division truncates towards zero, so times before 1970 need a step back: -1 gives day 0 and
  // second -1, which becomes day -1 and second 86399, the last second of 31 December 1969.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Days now count from 1 March of year 0, which puts the leap day at the end of the counted year.
  // Time stamp 0 gives day 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January;
  // as the month is at most 2, the year is 369 + 1600 + 1 = 1970.
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  long long doe = days - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  CivilTime c;
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<unsigned>(secs / 3600);
  c.minute = static_cast<unsigned>(secs / 60 % 60);
  c.second = static_cast<unsigned>(secs % 60);
  return c;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads 1 to 5 digits at pos into *out (at most 65535).
bool take_number(std::string_view s, std::size_t& pos, std::uint16_t* out) {
  std::size_t start = pos;
  unsigned long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 5)
    v = v * 10 + static_cast<unsigned long>(s[pos++] - '0');
  // Five digits can still be too large: 70000 is refused here. On failure *out keeps its value,
  // but pos may have moved.
  if (pos == start || v > 0xFFFF) return false;
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') return false;  // a sixth digit
  *out = static_cast<std::uint16_t>(v);
  return true;
}

bool names_one_of(std::string_view line, std::span<const config::FtnAddress> ours) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    std::string_view word = line.substr(start, i - start);
    // Punctuation that old forms put around an address: "(1:2/3)", "1:2/3,".
    while (!word.empty() && (word.front() == '(' || word.front() == '<' || word.front() == '['))
      word.remove_prefix(1);
    // The full stop has to go too, since parse_full_address takes a dot after the node as the
    // start of a point and would refuse "1:2/3.".
    while (!word.empty() && (word.back() == ',' || word.back() == ';' || word.back() == ')' ||
                             word.back() == '>' || word.back() == ']' || word.back() == '.'))
      word.remove_suffix(1);
    if (auto a = parse_full_address(word))
      for (const auto& our : ours)
        if (*a == our) return true;
  }
  return false;
}

}  // namespace

std::optional<config::FtnAddress> parse_full_address(std::string_view word) {
  if (std::size_t at = word.find('@'); at != std::string_view::npos) {
    // An "@" with nothing after it makes the whole word invalid, so "2:280/1@" is not read as
    // 2:280/1.
    if (at + 1 == word.size()) return std::nullopt;
    word = word.substr(0, at);
  }
  config::FtnAddress a;
  std::size_t pos = 0;
  // The order of the tests matters: the bound is checked before word[pos++] reads the separator
  // and steps over it.
  if (!take_number(word, pos, &a.zone) || pos >= word.size() || word[pos++] != ':')
    return std::nullopt;
  if (!take_number(word, pos, &a.net) || pos >= word.size() || word[pos++] != '/')
    return std::nullopt;
  if (!take_number(word, pos, &a.node)) return std::nullopt;
  if (pos < word.size()) {
    if (word[pos++] != '.' || !take_number(word, pos, &a.point)) return std::nullopt;
  }
  // Refuses anything left after the point, as in "1:2/3.4x".
  if (pos != word.size()) return std::nullopt;
  return a;
}

std::string format_via(const config::FtnAddress& address, std::string_view domain, std::time_t when,
                       std::string_view program, std::string_view version) {
  CivilTime t = utc_time(when);
  // The hex escape ends at "V" only because that is not a hex digit; a keyword starting with A to
  // F would be swallowed by it.
  std::string line = "\x01Via ";
  line += config::address_text(address);
  if (!domain.empty()) {
    line += '@';
    line += domain;
  }
  line += util::format(" @%04lld%02u%02u.%02u%02u%02u.UTC ", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
  line += std::string(program.substr(0, kFieldWidth)) + " " +
          std::string(version.substr(0, kFieldWidth)) + "\r";
  return line;
}

ViaScan scan_via(std::string_view text, std::span<const config::FtnAddress> ours) {
  ViaScan scan;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    // A CR LF pair yields an empty line between the two, which the length test drops. At the end
    // of the text this steps past the size and ends the loop.
    i = end + 1;
    // Five characters are the control byte, the keyword and its separator, so line[4] and
    // substr(5) below stay in range.
    if (line.size() < 5 || line[0] != '\x01') continue;
    std::string_view key = line.substr(1, 3);
    bool via = (key[0] == 'V' || key[0] == 'v') && (key[1] == 'I' || key[1] == 'i') &&
               (key[2] == 'A' || key[2] == 'a') && (is_blank(line[4]) || line[4] == ':');
    if (!via) continue;
    ++scan.lines;
    // Once an address has matched, further lines are still counted but their words are no longer
    // parsed.
    if (!scan.names_ours && names_one_of(line.substr(5), ours)) scan.names_ours = true;
  }
  return scan;
}

}  // namespace marlvex::outbound
