// The base lock: an advisory write lock on a byte range of an open file
// (bytes 16 to 21 of a MSGS file). It is an open-file-description lock: it
// belongs to the open file, not to the process, so closing another
// descriptor of the same file leaves it in place, and two opens of one file
// in this process exclude each other as two processes would. It conflicts
// with the classic record locks of other processes (a DOS emulator maps
// DOS region locks to those) in both directions. Another holder makes
// try_lock fail.
#pragma once

#include <cstdint>

namespace marlvex::host {

constexpr std::int64_t kBaseLockOffset = 16;
constexpr std::int64_t kBaseLockLength = 6;

bool try_lock_region(int fd, std::int64_t offset, std::int64_t length);
bool unlock_region(int fd, std::int64_t offset, std::int64_t length);

}  // namespace marlvex::host
