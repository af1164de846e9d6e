#include "import/seen_by.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace marlvex::import {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kKludge = 0x01;
constexpr std::string_view kSeenBy = "SEEN-BY:";
constexpr std::string_view kPath = "PATH:";

bool text_at(std::span<const std::uint8_t> text, std::size_t end, std::size_t pos,
             std::string_view word) {
  if (pos > end || end - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (text[pos + i] != static_cast<std::uint8_t>(word[i])) return false;
  return true;
}

std::optional<std::uint32_t> number_of(const std::string& digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 0xFFFF) return std::nullopt;
  }
  return v;
}

}  // namespace

std::size_t cut_seen_by_path(std::span<std::uint8_t> text, std::size_t length,
                             SeenByPathRefs& refs) {
  length = std::min(length, text.size());
  std::size_t seen_by_cut = kNoReference;
  std::size_t path_cut = kNoReference;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != kCr) continue;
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

std::vector<PathEntry> read_path_entries(util::Bytes text, std::size_t reference) {
  std::vector<PathEntry> entries;
  if (reference == kNoReference || reference >= text.size()) return entries;
  std::size_t end = reference;
  while (end < text.size() && text[end] != 0) ++end;
  std::string net;
  std::string digits;
  auto end_entry = [&] {
    entries.push_back({net, digits});
    digits.clear();
  };
  for (std::size_t i = reference + 1; i < end; ++i) {
    std::uint8_t c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(static_cast<char>(c));
    } else if (c == '/') {
      net = digits;
      digits.clear();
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
    return number_of(e.net) == std::optional<std::uint32_t>(net) &&
           number_of(e.node) == std::optional<std::uint32_t>(node);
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
