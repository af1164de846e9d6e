#include "host/sync_group.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace marlvex::host {

namespace {

// Enough syncs in flight for the disk's queue; more threads add nothing.
constexpr std::size_t kMostThreads = 8;
// A helper only waits in fdatasync: a small stack does.
constexpr std::size_t kHelperStack = 256 * 1024;

int sync_error(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno != 0 ? errno : EIO;
  }
  return 0;
}

// One group's syncs, shared by the threads that issue them: each takes the
// next file until none is left.
struct SyncJob {
  std::vector<int> fds;
  std::vector<int> errors;
  std::atomic<std::size_t> next{0};

  void work() {
    for (std::size_t i; (i = next.fetch_add(1)) < fds.size();)
      errors[i] = fds[i] < 0 ? EBADF : sync_error(fds[i]);
  }
};

// The helper threads, started when a group first needs them and kept for the
// rest of the process: a run syncs a group or two per packet, and a thread's
// start and end cost more than a small group's syncs. Between groups they
// wait, holding no lock and no memory of the heap, so the process may end
// or start a child at any time. One group at a time has them.
class SyncHelpers {
 public:
  static SyncHelpers& instance() {
    static SyncHelpers* helpers = new SyncHelpers;  // never destroyed: helpers wait on it
    return *helpers;
  }

  // Hands the job to up to `helpers` threads. false when another group has
  // them, or none could be started: the caller then does the job alone.
  bool post(SyncJob& job, std::size_t helpers) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job_ != nullptr) return false;
    while (started_ < helpers && start_one()) {
    }
    if (started_ == 0) return false;
    job_ = &job;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    return true;
  }

  // After the caller's own share: no helper joins the job any more, and
  // those in it finish first.
  void finish(SyncJob& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job_ == &job) job_ = nullptr;
    done_.wait(lock, [&] { return busy_ == 0; });
  }

 private:
  bool start_one() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    (void)::pthread_attr_setstacksize(&attr, kHelperStack);
    pthread_t thread;
    const bool ok = ::pthread_create(&thread, &attr, &SyncHelpers::helper_main, this) == 0;
    ::pthread_attr_destroy(&attr);
    if (!ok) return false;
    ::pthread_detach(thread);
    ++started_;
    return true;
  }

  static void* helper_main(void* self) {
    static_cast<SyncHelpers*>(self)->serve();
    return nullptr;
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Jobs count from 1: a helper that starts late still joins the job it
    // was started for, if that is not over.
    std::uint64_t seen = 0;
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen && job_ != nullptr; });
      seen = generation_;
      SyncJob* job = job_;
      ++busy_;
      lock.unlock();
      job->work();
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  SyncJob* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t busy_ = 0;
  std::size_t started_ = 0;
};

}  // namespace

struct SyncGroup::Started {
  std::vector<Entry> entries;
  SyncJob job;
  bool helped = false;
};

SyncGroup::SyncGroup() = default;

SyncGroup::~SyncGroup() {
  if (started_) (void)wait();
  for (const Entry& e : entries_)
    if (e.owned && e.fd >= 0) ::close(e.fd);
}

void SyncGroup::add(int fd, std::string name) { entries_.push_back({fd, false, std::move(name)}); }

void SyncGroup::adopt(int fd, std::string name) { entries_.push_back({fd, true, std::move(name)}); }

void SyncGroup::start() {
  if (started_) return;
  started_ = std::make_unique<Started>();
  Started& s = *started_;
  s.entries = std::move(entries_);
  entries_.clear();
  s.job.fds.reserve(s.entries.size());
  for (const Entry& e : s.entries) s.job.fds.push_back(e.fd);
  s.job.errors.assign(s.entries.size(), 0);
  // Every file's writing started at once, before the syncs wait for it.
  for (int fd : s.job.fds)
    if (fd >= 0) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const std::size_t threads = std::min(s.entries.size(), kMostThreads);
  if (threads > 1) s.helped = SyncHelpers::instance().post(s.job, threads - 1);
}

bool SyncGroup::wait() {
  failed_name_.clear();
  if (!started_) return true;
  std::unique_ptr<Started> s = std::move(started_);
  s->job.work();
  if (s->helped) SyncHelpers::instance().finish(s->job);
  std::vector<int>& errors = s->job.errors;
  for (std::size_t i = 0; i < s->entries.size(); ++i) {
    const Entry& e = s->entries[i];
    if (e.owned && e.fd >= 0 && ::close(e.fd) != 0 && errors[i] == 0)
      errors[i] = errno != 0 ? errno : EIO;
  }
  for (std::size_t i = 0; i < s->entries.size(); ++i) {
    if (errors[i] == 0) continue;
    failed_name_ = s->entries[i].name;
    errno = errors[i];
    return false;
  }
  return true;
}

bool SyncGroup::sync() {
  start();
  return wait();
}

}  // namespace marlvex::host
