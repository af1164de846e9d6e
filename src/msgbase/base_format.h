// The layout of a PCBoard message base: the MSGS file is a row of 128-byte
// blocks (block n starts at byte (n - 1) * 128): the base header in block 1,
// then each message as one header block followed by its text blocks. The .NDX
// file beside it holds one 4-byte entry per message number from the low number
// up: the block number of that message's header, 0 (or 1) for none.
//
// Records are decoded from and encoded into byte spans through the MBF and
// text-field helpers; no struct is ever laid over a buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marlvex::msgbase {

constexpr std::size_t kBlockSize = 128;

// Byte offset of block n (counted from 1).
constexpr std::int64_t block_offset(std::int32_t block) {
  return (static_cast<std::int64_t>(block) - 1) * static_cast<std::int64_t>(kBlockSize);
}

// A fixed-width field of a record.
struct Field {
  std::size_t offset;
  std::size_t width;
};

// A text field's whole width as stored, NULs and all: the base's text fields
// carry no terminator.
std::string get_raw(std::span<const std::uint8_t> b, const Field& f);

// --- MsgBaseHeader: block 1 of the MSGS file -------------------------------

struct MsgBaseHeader {
  std::int32_t high = 0;    // number of the newest message
  std::int32_t low = 0;     // number of the oldest message that has an index entry
  std::int32_t active = 0;  // count of messages in the base
};

constexpr Field kBaseHigh{0, 4};
constexpr Field kBaseLow{4, 4};
constexpr Field kBaseActive{8, 4};
constexpr Field kBaseUnused{12, 4};
// Bytes 16 to 21 are the lock region (host::kBaseLockOffset), never written.
constexpr Field kBaseReserved{22, 106};
// The three numbers are all that is read; a base shorter than them is unreadable.
constexpr std::size_t kBaseNumbersSize = 12;

MsgBaseHeader decode_msg_base_header(std::span<const std::uint8_t, kBaseNumbersSize> b);
// A whole header block for a new base: the three numbers, the unused number
// as the MBF zero, the lock region and the reserved bytes as spaces.
std::array<std::uint8_t, kBlockSize> encode_msg_base_header(const MsgBaseHeader& h);

// --- MsgHeader: the first block of each message -----------------------------

constexpr std::size_t kMsgHeaderSize = kBlockSize;

constexpr Field kMsgStatus{0, 1};
constexpr Field kMsgNumber{1, 4};
constexpr Field kMsgReference{5, 4};
constexpr Field kMsgBlockCount{9, 1};
constexpr Field kMsgDate{10, 8};
constexpr Field kMsgTime{18, 5};
constexpr Field kMsgTo{23, 25};
constexpr Field kMsgReplyDate{48, 4};
constexpr Field kMsgReplyTime{52, 5};
constexpr Field kMsgReplyStatus{57, 1};
constexpr Field kMsgFrom{58, 25};
constexpr Field kMsgSubject{83, 25};
constexpr Field kMsgPassword{108, 12};
constexpr Field kMsgActiveFlag{120, 1};
constexpr Field kMsgEchoFlag{121, 1};
constexpr Field kMsgReserved{122, 6};

constexpr std::uint8_t kStatusPublic = ' ';
constexpr std::uint8_t kStatusPrivate = '*';
constexpr std::uint8_t kActive = 0xE1;
constexpr std::uint8_t kEcho = 'E';
// Lines of a base text end with this byte; there is no CR or LF in a text.
constexpr std::uint8_t kLineEnd = 0xE3;

// The text fields hold their full width as stored (space padded, no NUL,
// bytes kept as they are); the encoder cuts longer texts and pads shorter
// ones with spaces. The reference number and reply date are MBF numbers that
// this program writes as zero.
struct MsgHeader {
  std::uint8_t status = kStatusPublic;
  std::int32_t number = 0;
  std::int32_t reference = 0;
  std::uint8_t block_count = 0;  // blocks of the message, header included
  std::string date;              // "mm-dd-yy"
  std::string time;              // "hh:mm"
  std::string to;
  std::int32_t reply_date = 0;
  std::string reply_time;
  std::uint8_t reply_status = ' ';
  std::string from;
  std::string subject;
  std::string password;
  std::uint8_t active_flag = kActive;
  std::uint8_t echo_flag = kEcho;
};

MsgHeader decode_msg_header(std::span<const std::uint8_t, kMsgHeaderSize> b);
// Reserved bytes 122 to 127 are written as zero.
std::array<std::uint8_t, kMsgHeaderSize> encode_msg_header(const MsgHeader& h);

// Readers take " " and "-" for a public message, every other status as private.
inline bool is_public(const MsgHeader& h) { return h.status == ' ' || h.status == '-'; }

// Text bytes that follow the header: (block count - 1) * 128; none for a count of 0 or 1.
inline std::size_t text_length(const MsgHeader& h) {
  return h.block_count > 1 ? (h.block_count - 1u) * kBlockSize : 0;
}

// Blocks of a stored message with a text of n bytes: (n / 128) + 2, so at
// least one text block and 1 to 128 bytes of space padding after the text.
constexpr std::size_t block_count_for(std::size_t n) { return n / kBlockSize + 2; }
// The longest text whose block count fits the one-byte field (255 blocks).
constexpr std::size_t kMaxStoredText = (255 - 2) * kBlockSize + (kBlockSize - 1);
static_assert(block_count_for(kMaxStoredText) == 255);

// A text field without its trailing spaces (and NULs, which a sound base does not hold).
std::string trim_field(std::string_view s);

// --- MsgIndexEntry: one entry of the .NDX file -------------------------------

constexpr std::size_t kIndexEntrySize = 4;

struct MsgIndexEntry {
  std::int32_t header_block = 0;  // block of the message's header; 1 or less: no message
};

MsgIndexEntry decode_index_entry(std::span<const std::uint8_t, kIndexEntrySize> b);
std::array<std::uint8_t, kIndexEntrySize> encode_index_entry(const MsgIndexEntry& e);

// Byte offset in the index of the entry for message number n.
constexpr std::int64_t index_offset(std::int32_t number, std::int32_t low) {
  return (static_cast<std::int64_t>(number) - low) * static_cast<std::int64_t>(kIndexEntrySize);
}

}  // namespace marlvex::msgbase
