// Bases with an .IDX for the tests: the small bases of the message-base
// tests, written with either index or both, and the files read back.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/base_check.h"
#include "msgbase/base_fixture.h"
#include "msgbase/idx_format.h"

namespace marlvex::msgbase::idx_fixture {

using fixture::BaseBytes;
using fixture::bytes_text;
using fixture::text_bytes;

// Which indexes a base has.
enum class Indexes { kBoth, kNdxOnly, kIdxOnly };

inline const char* indexes_name(Indexes i) {
  switch (i) {
    case Indexes::kBoth:
      return "both indexes";
    case Indexes::kNdxOnly:
      return ".NDX alone";
    case Indexes::kIdxOnly:
      break;
  }
  return ".IDX alone";
}

inline bool has_ndx(Indexes i) { return i != Indexes::kIdxOnly; }
inline bool has_idx(Indexes i) { return i != Indexes::kNdxOnly; }

// The .IDX of a base: one record per message of the MSGS file, from its header.
inline std::string idx_of(const std::string& msgs) {
  std::string idx;
  std::size_t at = kBlockSize;
  while (at + kBlockSize <= msgs.size()) {
    std::array<std::uint8_t, kMsgHeaderSize> b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(msgs[at + i]);
    const MsgHeader h = decode_msg_header(b);
    if (h.block_count == 0) break;
    const auto block = static_cast<std::int32_t>(at / kBlockSize + 1);
    idx += bytes_text(encode_idx_record(idx_record_for(h, block)));
    at += h.block_count * kBlockSize;
  }
  return idx;
}

// A base of build_base with its .IDX.
struct IdxBaseBytes {
  std::string msgs;
  std::string ndx;
  std::string idx;
};

inline IdxBaseBytes build_idx_base(std::int32_t low, std::int32_t count) {
  const BaseBytes b = fixture::build_base(low, count);
  return {b.msgs, b.index, idx_of(b.msgs)};
}

// Writes dir/MSGS and the indexes chosen.
inline void write_idx_base(const std::string& dir, const IdxBaseBytes& b, Indexes which) {
  testing::write_bytes(dir + "/MSGS", b.msgs);
  if (has_ndx(which)) testing::write_bytes(dir + "/MSGS.NDX", b.ndx);
  if (has_idx(which)) testing::write_bytes(dir + "/MSGS.IDX", b.idx);
}

inline std::optional<std::string> read_if_there(const std::string& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return testing::read_bytes(path);
}

// The check of the base dir/MSGS with the indexes that are there.
inline std::vector<std::string> check_on_disk(const std::string& dir) {
  const std::vector<std::uint8_t> msgs = text_bytes(testing::read_bytes(dir + "/MSGS"));
  const auto ndx = read_if_there(dir + "/MSGS.NDX");
  const auto idx = read_if_there(dir + "/MSGS.IDX");
  std::vector<std::uint8_t> ndx_bytes, idx_bytes;
  BaseFiles files{msgs, std::nullopt, std::nullopt};
  if (ndx) {
    ndx_bytes = text_bytes(*ndx);
    files.ndx = ndx_bytes;
  }
  if (idx) {
    idx_bytes = text_bytes(*idx);
    files.idx = idx_bytes;
  }
  return check_msg_base(files);
}

// The record of message n in .IDX bytes whose first record is message low.
inline std::optional<IdxRecord> record_of(const std::string& idx, std::int32_t n,
                                          std::int32_t low) {
  const auto at = static_cast<std::size_t>(idx_offset(n, low));
  if (at + kIdxRecordSize > idx.size()) return std::nullopt;
  std::array<std::uint8_t, kIdxRecordSize> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(idx[at + i]);
  return decode_idx_record(b);
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> file_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace marlvex::msgbase::idx_fixture
