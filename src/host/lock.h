// The base lock: a POSIX advisory write lock on a byte range of an open file
// (bytes 16 to 21 of a MSGS file). Another process holding it makes try_lock fail.
#pragma once

#include <cstdint>

namespace marlvex::host {

constexpr std::int64_t kBaseLockOffset = 16;
constexpr std::int64_t kBaseLockLength = 6;

bool try_lock_region(int fd, std::int64_t offset, std::int64_t length);
bool unlock_region(int fd, std::int64_t offset, std::int64_t length);

}  // namespace marlvex::host
