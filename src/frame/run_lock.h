// The run lock at start-up: EXPORT, IMPORT, TOSS, SET and STAT work on the
// installation one at a time. A run that finds the lock held says once which
// process holds it and waits; after the waiting time it gives up with a fatal
// error. LIST only reads and never waits.
#pragma once

#include "frame/run.h"
#include "host/run_lock.h"

namespace marlvex::frame {

// The lock file, in the installation folder beside MARLVEX.CFG.
inline constexpr const char kRunLockFileName[] = "MARLVEX.LCK";
// How long a run waits for the lock unless MARLVEX_LOCK_WAIT gives the
// seconds: as long as cron's usual ten minutes between runs, so that waiting
// runs do not pile up behind a slow one.
inline constexpr int kRunLockWaitSeconds = 600;

// Whether the command takes the run lock: all but LIST and the usage summary.
bool takes_run_lock(Command command);

// The waiting time in seconds: MARLVEX_LOCK_WAIT when it is a number of
// seconds, else kRunLockWaitSeconds.
int run_lock_wait_seconds();

// Takes the run lock, which the process then holds until it ends. A lock
// file that cannot be opened or locked, and a lock still held after the
// waiting time, end the program (exit code 1).
void take_run_lock(Run& run, host::RunLock& lock);

}  // namespace marlvex::frame
