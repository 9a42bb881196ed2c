#include "platform/listings/read_ahead.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/linux/quiet_threads.h"
#include "platform/linux/round_trip_file_system.h"
#include "platform/listings/read_ahead_variables.h"

namespace plenzor::platform {

// The read-ahead's sizes (workers, window, descriptors) from the
// environment and the machine, and its start and stop.

namespace {

size_t CpusToRunOn() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count >= 1) return static_cast<size_t>(count);
  }
  return 1;
}

}  // namespace

size_t ReadAhead::WindowFromEnvironment() {
  const auto bytes =
      ReadAheadVariable(kReadAheadBytesVariable, kMostReadAheadBytes);
  return bytes ? static_cast<size_t>(*bytes) : size_t{4} << 20;
}

size_t ReadAhead::WorkersFromEnvironment() {
  if (const auto count = ReadAheadVariable(kThreadsVariable, kMostThreads)) {
    return static_cast<size_t>(*count);
  }
  // Warm, the workers only just keep the walk fed: one a CPU, though the
  // walk's thread needs one too (the workers also wait, for the heap's
  // lock and the window). Past eight, more workers only contend for the
  // heap and the CPUs. (Held ahead bounded by bytes; from sh -c,
  // alternating rounds, medians. 300,000 files in 25,000 directories: on 8
  // CPUs 6, 7 and 8 workers took 0.143, 0.125 and 0.123 s; on 4 CPUs 3, 4
  // and 5 workers 0.276, 0.225 and 0.223 s; on 2 CPUs 2 and 3 workers
  // 0.368 and 0.373 s. Chains 20x75 on 8 CPUs: 6, 7 and 8 workers 0.048,
  // 0.043 and 0.045 s. Before, on 15 CPUs, 7, 8, 13 and 16 workers 0.201,
  // 0.203, 0.225 and 0.234 s.)
  constexpr size_t kMostWarm = 8;
  return std::clamp<size_t>(CpusToRunOn(), 2, kMostWarm);
}

size_t ReadAhead::MostWorkersFromEnvironment() {
  if (const auto count = ReadAheadVariable(kThreadsVariable, kMostThreads)) {
    return static_cast<size_t>(*count);
  }
  // Four readers a CPU keep the disk as busy as more do (2 CPUs, 300,000
  // files from a cold cache: 8 workers 1.78 s, 32 workers 1.76 s), and
  // hold less.
  return std::clamp<size_t>(4 * CpusToRunOn(), 8, kMostDiskReaders);
}

size_t ReadAhead::MostReadersFromEnvironment(
    const std::vector<std::string>& volume_roots) {
  if (const auto count = ReadAheadVariable(kThreadsVariable, kMostThreads)) {
    return static_cast<size_t>(*count);
  }
  // A local disk from a cold cache gains nothing past what keeps it busy,
  // and more readers only queue at it (300,000 files, 8 CPUs, cold: 0.46 s
  // with at most 64 readers, 1.13 s when they could grow to 256).
  if (std::none_of(volume_roots.begin(), volume_roots.end(),
                   OnRoundTripFileSystem)) {
    return MostWorkersFromEnvironment();
  }
  // On a file system that answers each request after a round trip, the
  // requests in flight set the pace. A listing being made holds its
  // directory open, and so do the listings made ahead whose sub-directories
  // are still to be opened: a quarter of those that may be held open at
  // most. (100,000 files over latency_fs at 1 ms: with 256 held open, 64
  // readers 2.4 s and 256 readers 4.2 s; with 1,024, 128 readers 1.4 s and
  // 256 readers 1.6 s.)
  return std::min(kMostReaders, std::max<size_t>(1, MostHeldOpen(false) / 4));
}

size_t ReadAhead::MostHeldOpen(bool remote) {
  rlimit files{};
  const rlim_t limit =
      getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  return std::max<size_t>(1,
                          std::min<rlim_t>(MostHeldAtAll(remote), limit / 8));
}

namespace {

// Each thread that allocates gets a malloc arena of its own, up to eight a
// CPU, and each keeps some of what was freed in it: with many more workers
// than CPUs it is the arenas, not the listings, that set the peak memory
// (32 workers on 2 CPUs, a million files: 23 MiB; with at most 8 arenas,
// 10 MiB). At most two a CPU, and never fewer than 8.
void BoundMallocArenas() {
#if defined(__GLIBC__)
  static std::once_flag bounded;
  std::call_once(bounded, [] {
    mallopt(M_ARENA_MAX,
            static_cast<int>(std::max<size_t>(8, 2 * CpusToRunOn())));
  });
#endif
}

}  // namespace

ReadAhead::ReadAhead(size_t workers, size_t window_bytes, size_t most_workers,
                     RemoteLister* remote)
    : window_bytes_(window_bytes),
      kept_for_earliest_(window_bytes / 4),
      stat_threads_(workers),
      most_workers_(std::max(workers, most_workers) +
                    (remote != nullptr ? remote->Capacity() : 0)),
      remote_(remote) {
  // Workers that wait for other machines' listings hold no CPU: one more
  // for each listing they may ask for at once.
  if (remote != nullptr) workers += remote->Capacity();
  most_open_ = MostHeldOpen(remote != nullptr);
  // What the walk lets go of waits for the workers in batches: a few
  // wake-ups of the lock for many listings, and few descriptors held.
  frees_ = std::make_shared<WorkerFrees>(std::min<size_t>(64, most_open_ / 4));
  BoundMallocArenas();
  // The workers take no signal: Ctrl-C and termination requests reach the
  // program's thread, which ends the run.
  workers_.reserve(most_workers_);
  {
    MutexLock lock(mutex_);
    wanted_ = workers;
  }
  while (workers_.size() < workers) {
    const size_t before = workers_.size();
    StartWorker();
    if (workers_.size() == before) break;  // no more threads to be had
  }
  // With none, the walk lists every directory itself.
  base_workers_ = workers_.size();
  MutexLock lock(mutex_);
  wanted_ = base_workers_;
}

void ReadAhead::StartWorker() {
  try {
    workers_.push_back(
        StartQuietThread([this](std::stop_token stop) { Work(stop); }));
  } catch (const std::system_error&) {
    MutexLock lock(mutex_);
    wanted_ = workers_.size();
  }
}

ReadAhead::~ReadAhead() {
  workers_.clear();  // asks each to stop, and joins it
  // What is still shared (the walk's last listing, its directories) is
  // freed by whoever lets go of it last.
  frees_->Close();
}

}  // namespace plenzor::platform
