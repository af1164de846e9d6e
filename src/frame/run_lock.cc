/*
 * Lets one run at a time work on the installation by polling a lock file until it is free or a
 * waiting time runs out. take_run_lock opens the file, gets the limit from run_lock_wait_seconds,
 * then tries, sleeps and tries again. Its failures leave through fatal_error, so a return means
 * that the lock is held.
 */
#include "frame/run_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "frame/output.h"
#include "host/clock.h"
#include "util/format.h"

namespace marlvex::frame {

namespace {

constexpr int kPollMs = 200;

// Minutes are used only when they come out even: 600 gives "10 minutes", 90 stays "90 seconds".
std::string duration_text(int seconds) {
  if (seconds >= 60 && seconds % 60 == 0) {
    int minutes = seconds / 60;
    return util::format("%d minute%s", minutes, minutes == 1 ? "" : "s");
  }
  return util::format("%d second%s", seconds, seconds == 1 ? "" : "s");
}

std::string holder_text(long pid) {
  return pid > 0 ? util::format("the run of process %ld", pid) : std::string("another run");
}

}  // namespace

bool takes_run_lock(Command command) { return command != kUsage && command != kList; }

int run_lock_wait_seconds() {
  const char* text = std::getenv("MARLVEX_LOCK_WAIT");
  if (text == nullptr || *text == '\0') return kRunLockWaitSeconds;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // Accepts a whole number from 0 to 86400, one day; "5m" or an overflowing value gives the
  // default. With 0 the lock is tried once.
  if (errno != 0 || *end != '\0' || v < 0 || v > 24L * 3600) return kRunLockWaitSeconds;
  return static_cast<int>(v);
}

void take_run_lock(Run& run, host::RunLock& lock) {
  if (!lock.open(kRunLockFileName))
    fatal_error(run.out, std::string(kCannotOpen) + kRunLockFileName);
  const int wait = run_lock_wait_seconds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  bool told = false;
  for (;;) {
    long holder = 0;
    switch (lock.try_take(&holder)) {
      case host::RunLockAttempt::kTaken:
        return;
      case host::RunLockAttempt::kError:
        fatal_error(run.out, std::string("ERROR: Cannot lock ") + kRunLockFileName);
      case host::RunLockAttempt::kHeld:
        break;
    }
    if (!told) {
      print(run.out, "Waiting for %s to end (it holds %s)...\n", holder_text(holder).c_str(),
            kRunLockFileName);
      run.out.console.flush();
      told = true;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      std::string who = holder_text(holder);
      // Needs a lower-case ASCII letter in front, which both texts of holder_text have.
      who[0] = static_cast<char>(who[0] - 'a' + 'A');
      fatal_error(run.out,
                  util::format("ERROR: %s still holds %s after %s, gave up!", who.c_str(),
                               kRunLockFileName, duration_text(wait).c_str()),
                  SystemError::kNone);
    }
    // Less than a millisecond left is cut to 0 and raised to 1. The lock is tried again after the
    // last sleep, before the run gives up.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    host::sleep_ms(static_cast<int>(std::clamp<long long>(ms, 1, kPollMs)));
  }
}

}  // namespace marlvex::frame
