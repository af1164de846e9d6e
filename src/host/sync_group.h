// Files put on disk together. A commit point that waits for many files
// (every base a packet reached, each with its index, and the duplicate
// lists beside them) issues their syncs at once, from a few threads, rather
// than one after another: the file system's journal commits and the disk's
// cache flushes that they cause are then shared instead of paid for each
// file in turn. Each file gets fdatasync: its data and what reading it back
// needs (its length, its blocks), not its times.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace marlvex::host {

class SyncGroup {
 public:
  SyncGroup();
  // Waits for syncs that start() began; descriptors that the group owns and
  // never synced are closed.
  ~SyncGroup();
  SyncGroup(const SyncGroup&) = delete;
  SyncGroup& operator=(const SyncGroup&) = delete;

  // A descriptor to sync, which stays its owner's and open until sync() or
  // wait() returns. name tells the file in a failure (as the caller reports it).
  void add(int fd, std::string name);
  // A descriptor that the group closes once it is synced (a file written
  // whole, whose close is part of putting it on disk).
  void adopt(int fd, std::string name);
  bool empty() const { return entries_.empty(); }

  // Syncs every file, and closes those adopted. false when one of them
  // failed: failed_name() tells which (the first added of those that
  // failed), errno why. The group is empty afterwards either way.
  bool sync();
  // sync() in two halves, for a caller with other work meanwhile: start()
  // hands the syncs to helper threads and returns; wait() waits for them
  // (doing what no helper took yet) and returns as sync() does. Nothing may
  // close the files in between.
  void start();
  bool wait();
  const std::string& failed_name() const { return failed_name_; }

 private:
  struct Entry {
    int fd = -1;
    bool owned = false;
    std::string name;
  };
  struct Started;
  std::vector<Entry> entries_;
  std::unique_ptr<Started> started_;
  std::string failed_name_;
};

}  // namespace marlvex::host
