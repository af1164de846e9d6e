#include "host/sync_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace marlvex::host {

namespace {

// Enough syncs in flight for the disk's queue; more threads add nothing.
constexpr std::size_t kMostThreads = 8;

int sync_error(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno != 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace

SyncGroup::~SyncGroup() {
  for (const Entry& e : entries_)
    if (e.owned && e.fd >= 0) ::close(e.fd);
}

void SyncGroup::add(int fd, std::string name) { entries_.push_back({fd, false, std::move(name)}); }

void SyncGroup::adopt(int fd, std::string name) { entries_.push_back({fd, true, std::move(name)}); }

bool SyncGroup::sync() {
  std::vector<Entry> entries = std::move(entries_);
  entries_.clear();
  failed_name_.clear();
  std::vector<int> errors(entries.size(), 0);
  // Every file's writing started at once, before the syncs wait for it.
  for (const Entry& e : entries)
    if (e.fd >= 0) (void)::sync_file_range(e.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < entries.size();)
      errors[i] = entries[i].fd < 0 ? EBADF : sync_error(entries[i].fd);
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = std::min(entries.size(), kMostThreads);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the others, this one among them, do the rest
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].owned && entries[i].fd >= 0 && ::close(entries[i].fd) != 0 && errors[i] == 0)
      errors[i] = errno != 0 ? errno : EIO;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (errors[i] == 0) continue;
    failed_name_ = entries[i].name;
    errno = errors[i];
    return false;
  }
  return true;
}

}  // namespace marlvex::host
