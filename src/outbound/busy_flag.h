// The busy flag of one address in the outbound (NNNNnnnn.bsy, or 0000PPPP.bsy
// in a point's folder). Whoever changes an address's packets or flow files
// holds it for that time; binkd holds it while it is in a session with that
// address, and does not touch an address whose flag it finds.
//
// take() promises:
// - the flag is created in one exclusive step (never test-then-create), with
//   the content "<pid> marlvex" and a line end: binkd writes "<pid>" and a
//   line end, so the word tells our flags from its own;
// - a flag that is present, in any letter case, means busy: the address's
//   files are left alone and the caller tries again on a later run;
// - the one exception is a flag of our own that a killed run left behind
//   (see busy_flag.cc for the rule): it is removed and the flag taken anew.
// release() (and the destructor) removes the flag only when it is the one
// this object created and still holds our content; a foreign flag is never
// removed. Holding the flag protects no data by itself: a kill while it is
// held leaves it behind, and the next run clears it by the rule above.
#pragma once

#include <string>

#include "outbound/bso_path.h"

namespace marlvex::outbound {

enum class BusyState : std::uint8_t {
  kHeld,    // we hold the flag
  kBusy,    // someone else holds it (binkd, another program, a live run of ours)
  kFailed,  // the folders or the flag could not be made; error() tells why
  kNone,    // nothing held: default-made, moved from, or released
};

class BusyFlag {
 public:
  // Makes the address's folders when missing and tries to take its flag.
  static BusyFlag take(const NodeOutbound& where);

  BusyFlag() = default;
  ~BusyFlag() { release(); }
  BusyFlag(BusyFlag&& o) noexcept;
  BusyFlag& operator=(BusyFlag&& o) noexcept;
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  BusyState state() const { return state_; }
  bool held() const { return state_ == BusyState::kHeld; }
  int error() const { return error_; }  // errno when kFailed
  const NodeOutbound& where() const { return where_; }
  const std::string& path() const { return path_; }
  // True when a stale flag of our own was cleared on the way to taking it.
  bool cleared_stale() const { return cleared_stale_; }

  void release();

 private:
  NodeOutbound where_;
  std::string path_;
  std::string content_;
  BusyState state_ = BusyState::kNone;
  int error_ = 0;
  bool cleared_stale_ = false;
};

// The content of our flag for a process ID: "1234 marlvex\n".
std::string busy_flag_content(long pid);

// The process ID in a flag that this program wrote, or 0 when the content is
// anything else (binkd's bare PID, an empty flag, garbage).
long own_flag_pid(std::string_view content);

}  // namespace marlvex::outbound
