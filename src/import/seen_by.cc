#include "import/seen_by.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace marlvex::import {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kKludge = 0x01;
constexpr std::string_view kSeenBy = "SEEN-BY:";
constexpr std::string_view kPath = "PATH:";
// What the SEEN-BY reader skips after the "S" of a following line: "EEN-BY: ".
constexpr std::size_t kSeenByRest = 8;

// The end of the content that starts at from: its first NUL, or the end.
std::size_t content_end(util::Bytes text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && text[end] != 0) ++end;
  return end;
}

// Collects a digit of an entry's net or node. A part keeps kMaxEntryDigits
// digits at most: a leading zero gives way to the next digit, so the value
// stays; past that the run names no address and its further digits are dropped.
void add_digit(std::string& digits, std::uint8_t c) {
  if (digits.size() >= kMaxEntryDigits) {
    if (digits[0] != '0') return;
    digits.erase(0, 1);
  }
  digits.push_back(static_cast<char>(c));
}

// The digits without their leading zeros: two numbers compare by length,
// then digit by digit.
std::string_view significant(std::string_view digits) {
  std::size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

int compare_numbers(std::string_view a, std::string_view b) {
  a = significant(a);
  b = significant(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A part's value, when its significant digits fit in 64 bits (19 digits
// always do); an empty part is 0.
constexpr std::size_t kDigitsOf64Bits = 19;
bool part_value(std::string_view digits, std::uint64_t& value) {
  digits = significant(digits);
  if (digits.size() > kDigitsOf64Bits) return false;
  value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return true;
}

// An entry's numbers and its place in the list: ordering by all four is the
// stable order of compare_entries.
struct EntryKey {
  std::uint64_t net;
  std::uint64_t node;
  std::uint64_t point;
  std::size_t index;
  friend bool operator<(const EntryKey& a, const EntryKey& b) {
    if (a.net != b.net) return a.net < b.net;
    if (a.node != b.node) return a.node < b.node;
    if (a.point != b.point) return a.point < b.point;
    return a.index < b.index;
  }
};

bool text_at(std::span<const std::uint8_t> text, std::size_t end, std::size_t pos,
             std::string_view word) {
  if (pos > end || end - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (text[pos + i] != static_cast<std::uint8_t>(word[i])) return false;
  return true;
}

}  // namespace

std::size_t cut_seen_by_path(std::span<std::uint8_t> text, std::size_t length,
                             SeenByPathRefs& refs) {
  length = std::min(length, text.size());
  std::size_t seen_by_cut = kNoReference;
  std::size_t path_cut = kNoReference;
  for (std::size_t i = 0; i < length; ++i) {
    // From one CR to the next: the lines of a message are long, its CRs few.
    const void* cr = std::memchr(text.data() + i, kCr, length - i);
    if (cr == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - text.data());
    std::size_t j = i + 1;
    if (j < length && text[j] == kLf) ++j;
    if (seen_by_cut == kNoReference && text_at(text, length, j, kSeenBy)) {
      seen_by_cut = j;
      refs.seen_by = j + kSeenBy.size();
    }
    if (path_cut == kNoReference && j < length && text[j] == kKludge &&
        text_at(text, length, j + 1, kPath)) {
      path_cut = i;
      refs.path = j + 1 + kPath.size();
    }
    if (seen_by_cut != kNoReference && path_cut != kNoReference) break;
  }
  std::size_t new_length = length;
  for (std::size_t cut : {seen_by_cut, path_cut}) {
    if (cut == kNoReference) continue;
    text[cut] = 0;
    new_length = std::min(new_length, cut);
  }
  return new_length;
}

std::vector<PathEntry> read_seen_by_entries(util::Bytes text, std::size_t reference) {
  std::vector<PathEntry> entries;
  if (reference == kNoReference || reference >= text.size()) return entries;
  const std::size_t end = content_end(text, reference);
  // Every entry but the last ends at a space or a CR: room for them all at
  // once, and for the merge's few more, instead of growing the list step by step.
  const auto content = text.subspan(reference, end - reference);
  entries.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), ' ') +
                                           std::count(content.begin(), content.end(), kCr)) +
                  8);
  std::string net;
  std::string digits;
  std::string point;
  bool in_point = false;
  for (std::size_t i = reference + 1; i < end; ++i) {
    std::uint8_t c = text[i];
    if (c >= '0' && c <= '9') {
      add_digit(in_point ? point : digits, c);
    } else if (c == '/') {
      net = std::move(digits);
      digits.clear();
      point.clear();
      in_point = false;
    } else if (c == '.') {
      in_point = !digits.empty();
    } else if (c == ' ' || c == kCr) {
      if (digits.empty()) return entries;
      entries.push_back({net, std::move(digits), std::move(point)});
      digits.clear();
      point.clear();
      in_point = false;
    } else if (c == 'S') {
      i += kSeenByRest;
    }
  }
  if (!digits.empty()) entries.push_back({std::move(net), std::move(digits), std::move(point)});
  return entries;
}

bool digits_name(std::string_view digits, std::uint16_t value) {
  if (digits.empty()) return false;
  std::uint32_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 0xFFFF) return false;
  }
  return v == value;
}

int compare_entries(const PathEntry& a, const PathEntry& b) {
  int c = compare_numbers(a.net, b.net);
  if (c == 0) c = compare_numbers(a.node, b.node);
  return c != 0 ? c : compare_numbers(a.point, b.point);
}

namespace {

// The text of the entries that entry(0) ... entry(count - 1) give, in that order.
template <typename Entry>
std::string entry_text(std::size_t count, Entry entry, std::string_view continuation) {
  std::string text;
  std::size_t line_start = 0;        // the first line counts from the start of the text
  const std::string* net = nullptr;  // the net last written in full; none after a break
  for (std::size_t i = 0; i < count; ++i) {
    const PathEntry& e = entry(i);
    if (i > 0) text.push_back(' ');
    if (net != nullptr && e.net == *net) {
      text += e.node;
    } else {
      text += e.net;
      text.push_back('/');
      text += e.node;
      net = &e.net;
    }
    if (!e.point.empty()) {
      text.push_back('.');
      text += e.point;
    }
    if (text.size() - line_start > kEntryLineWidth && i + 1 < count) {
      // The new line counts from its keyword, after the CR LF.
      line_start = text.size() + 2;
      text += continuation;
      net = nullptr;
    }
  }
  return text;
}

}  // namespace

std::string build_entry_text(const std::vector<PathEntry>& entries, std::string_view continuation) {
  return entry_text(
      entries.size(), [&](std::size_t i) -> const PathEntry& { return entries[i]; }, continuation);
}

std::string sorted_entry_text(const std::vector<PathEntry>& entries,
                              std::string_view continuation) {
  std::vector<EntryKey> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PathEntry& e = entries[i];
    EntryKey& k = keys[i];
    k.index = i;
    if (!part_value(e.net, k.net) || !part_value(e.node, k.node) || !part_value(e.point, k.point)) {
      std::vector<PathEntry> sorted = entries;
      std::stable_sort(sorted.begin(), sorted.end(), [](const PathEntry& a, const PathEntry& b) {
        return compare_entries(a, b) < 0;
      });
      return build_entry_text(sorted, continuation);
    }
  }
  std::sort(keys.begin(), keys.end());
  return entry_text(
      keys.size(), [&](std::size_t i) -> const PathEntry& { return entries[keys[i].index]; },
      continuation);
}

std::vector<PathEntry> read_path_entries(util::Bytes text, std::size_t reference) {
  std::vector<PathEntry> entries;
  if (reference == kNoReference || reference >= text.size()) return entries;
  const std::size_t end = content_end(text, reference);
  std::string net;
  std::string digits;
  std::string point;
  bool in_point = false;
  auto end_entry = [&] {
    entries.push_back({net, std::move(digits), std::move(point)});
    digits.clear();
    point.clear();
    in_point = false;
  };
  for (std::size_t i = reference + 1; i < end; ++i) {
    std::uint8_t c = text[i];
    if (c >= '0' && c <= '9') {
      add_digit(in_point ? point : digits, c);
    } else if (c == '/') {
      net = digits;
      digits.clear();
      point.clear();
      in_point = false;
    } else if (c == '.') {
      in_point = !digits.empty();
    } else if (c == ' ') {
      end_entry();
    } else if (c == kCr) {
      bool another_cr = i + 2 < end && text[i + 2] == kCr;
      if (!digits.empty() && !another_cr) end_entry();
    } else if (c == 'P') {
      i += kPath.size();  // "ATH:" and the blank after it
    }
  }
  if (!digits.empty()) end_entry();
  return entries;
}

bool path_holds(const std::vector<PathEntry>& entries, std::uint16_t net, std::uint16_t node) {
  return std::any_of(entries.begin(), entries.end(), [&](const PathEntry& e) {
    return e.point.empty() && digits_name(e.net, net) && digits_name(e.node, node);
  });
}

int check_path(const config::FtnAddress& main, util::Bytes text, const SeenByPathRefs& refs,
               std::vector<PathEntry>* entries) {
  std::vector<PathEntry> read = read_path_entries(text, refs.path);
  bool holds = path_holds(read, main.net, main.node);
  if (entries != nullptr) *entries = std::move(read);
  return holds ? 0 : 1;
}

}  // namespace marlvex::import
