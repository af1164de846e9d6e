// The installation's run lock: a kernel lock on a lock file that stays in the
// installation folder. Only one run of the mail-moving and state-changing
// commands works on an installation at a time; a second one finds the lock
// held and learns which process holds it. The lock belongs to the process and
// ends with it, so a killed run never leaves a stale lock: the file stays,
// but nothing holds it.
#pragma once

#include <string_view>

namespace marlvex::host {

enum class RunLockAttempt { kTaken, kHeld, kError };

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Opens the lock file, creating it when it is not there (the name is
  // looked up without regard to letter case). False, with errno set, when
  // it cannot be opened.
  bool open(std::string_view path);

  // One attempt at the lock, without waiting. kHeld: another process holds
  // it, and *holder is its process id (0 when the system cannot tell).
  // kError: errno tells why.
  RunLockAttempt try_take(long* holder);

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace marlvex::host
