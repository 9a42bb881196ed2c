#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "platform/listings/read_ahead.h"

namespace plenzor::platform {

// The workers' loop, and how many of them run: more while their listings
// wait, parked again while they do not.

namespace {

// Where this thread is in time, in its own CPU time, and in the times it
// has gone to sleep.
struct ThreadClock {
  std::chrono::steady_clock::time_point wall;
  std::chrono::microseconds cpu{0};
  long sleeps = 0;

  static ThreadClock Now() {
    ThreadClock now;
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
      now.cpu =
          std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          std::chrono::microseconds(usage.ru_utime.tv_usec +
                                    usage.ru_stime.tv_usec);
      now.sleeps = usage.ru_nvcsw;
    }
    now.wall = std::chrono::steady_clock::now();
    return now;
  }
};

// Whether the thread waited from `before` to `after`: it went to sleep (a
// network or FUSE reply, a block read) and was away far longer than it ran.
// A thread that only had to share its CPU never went to sleep by itself.
constexpr std::chrono::microseconds kLongerThanRun{50};
bool Waited(const ThreadClock& before, const ThreadClock& after) {
  if (after.sleeps == before.sleeps) return false;
  const auto cpu = after.cpu - before.cpu;
  return after.wall - before.wall > 2 * cpu + kLongerThanRun;
}

// What a worker knows of its listing's time. A listing that took less wall
// time than kLongerThanRun cannot have waited, whatever its CPU time, so a
// worker whose last listing was that quick reads only the clock for the
// next: two getrusage calls a directory were 1.5% of the CPU time on 2
// CPUs from a warm cache. One that then takes longer is not told (neither
// waited nor quick), and the next is timed in full.
class ListingTimer {
 public:
  void Start() {
    full_ = timing_in_full_;
    before_ = full_ ? ThreadClock::Now()
                    : ThreadClock{.wall = std::chrono::steady_clock::now()};
  }
  enum Verdict { kWaited, kQuick, kUntold };
  Verdict Stop() {
    const ThreadClock after =
        full_ ? ThreadClock::Now()
              : ThreadClock{.wall = std::chrono::steady_clock::now()};
    timing_in_full_ = after.wall - before_.wall >= kLongerThanRun;
    if (full_) return Waited(before_, after) ? kWaited : kQuick;
    return timing_in_full_ ? kUntold : kQuick;
  }

 private:
  ThreadClock before_;
  bool full_ = true;
  bool timing_in_full_ = true;
};

// Listings in a row that did not wait, after which a worker more than those
// started with is parked.
constexpr unsigned kQuickListingsToPark = 64;

// From a warm cache a few listings in a run wait all the same (for a lock
// in the kernel or in malloc): 2 to 15 of the 25,000 directories of
// 300,000 files, each of which started 2 more workers on 8 CPUs (10 to 18
// threads, once 92, where 8 were started). On a slow volume nearly every
// listing waits. So each listing that waited adds kWaitWeight to a score,
// each that did not takes one off, and the walk adds workers once the
// score reaches kScoreToGrow: two listings that waited close together.
constexpr size_t kWaitWeight = 8;
constexpr size_t kScoreToGrow = 2 * kWaitWeight;

}  // namespace

void ReadAhead::Grow() {
  // More requests in flight while the listings wait (for the network, a
  // FUSE server, the disk): half as many more workers each time the walk
  // finds a listing not made yet and enough of the workers' listings
  // waited.
  if (wait_score_.load(std::memory_order_relaxed) < kScoreToGrow) return;
  wait_score_.store(0, std::memory_order_relaxed);
  size_t wanted;
  {
    MutexLock lock(mutex_);
    if (wanted_ >= most_workers_) return;
    wanted_ =
        std::min(most_workers_, wanted_ + std::max<size_t>(1, wanted_ / 2));
    wanted = wanted_;
  }
  parked_.notify_all();
  while (workers_.size() < wanted) {
    const size_t before = workers_.size();
    StartWorker();
    if (workers_.size() == before) return;
  }
}

void ReadAhead::WantFewer() {
  MutexLock lock(mutex_);
  if (wanted_ > base_workers_) --wanted_;
}

bool ReadAhead::ParkWhileTooMany(MutexLock& lock, std::stop_token stop) {
  while (active_ > wanted_) {
    worker_count_.store(--active_);
    const bool woken = lock.Wait(parked_, stop, [&]() REQUIRES(mutex_) {
      return failed_.load() || active_ < wanted_;
    });
    if (!woken || failed_.load()) return false;
    worker_count_.store(++active_);
  }
  return true;
}

void ReadAhead::DoneWithEarliest() {
  size_t idle;
  {
    MutexLock lock(mutex_);
    --earliest_making_;
    idle = idle_;
  }
  // A worker held back may make the next earliest.
  if (idle != 0) work_.notify_one();
}

bool ReadAhead::WaitForWork(MutexLock& lock, std::stop_token stop,
                            bool& earliest) {
  // Looked at before the wait is entered: the condition variable's wait
  // registers a stop callback and counts a reference to its own mutex,
  // shared by every worker, even when there is work at once.
  if (stop.stop_requested() || failed_.load()) return false;
  if (ReadyLocked(earliest)) return true;
  ++idle_;
  const bool ready = lock.Wait(work_, stop, [&]() REQUIRES(mutex_) {
    return failed_.load() || ReadyLocked(earliest);
  });
  --idle_;
  return ready && !stop.stop_requested() && !failed_.load();
}

void ReadAhead::Fail(Slot& slot) {
  {
    MutexLock lock(mutex_);
    if (failure_ == nullptr) failure_ = std::current_exception();
  }
  failed_.store(true);
  slot.NothingMade();  // the walk, if it waits for it, throws what failed
  work_.notify_all();  // every worker stops
  parked_.notify_all();
}

void ReadAhead::Work(std::stop_token stop) {
  frees_->MarkWorkerThread();
  unsigned quick = 0;  // listings in a row that did not wait
  ListingTimer timer;
  {
    MutexLock lock(mutex_);
    worker_count_.store(++active_);
  }
  // What this worker published last whose slots are still to be planned:
  // pushed under the lock of its next take.
  std::shared_ptr<Node> to_plan;
  for (;;) {
    Pending next;
    bool earliest = false;  // made past the room the others have
    size_t wake = 0;        // workers waiting for what to_plan held
    {
      MutexLock lock(mutex_);
      if (to_plan != nullptr) {
        wake = PushPendingLocked(std::move(to_plan));
        if (wake != 0 &&
            (active_ > wanted_ || failed_.load() || !ReadyLocked(earliest))) {
          // This worker parks or waits: those told of the slots are woken
          // first.
          lock.Unlock();
          WakeWorkers(wake);
          continue;
        }
      }
      if (!ParkWhileTooMany(lock, stop) || !WaitForWork(lock, stop, earliest)) {
        return;
      }
      next = TakeEarliestLocked();
      NoteTakenLocked(next);
      if (earliest) ++earliest_making_;
      // Counted with the lock still held, where the room was seen: the
      // workers that saw it at once never open more than it allows.
      open_ahead_.fetch_add(1);
    }
    WakeWorkers(wake);
    frees_->FreeHanded();
    Slot& slot = next.node->slots[next.next];
    if (next.node->abandoned.load(std::memory_order_relaxed) ||
        !slot.StartMaking()) {
      open_ahead_.fetch_sub(1);  // taken or given up by the walk
      if (earliest) DoneWithEarliest();
      continue;
    }
    ListingTimer::Verdict verdict;
    try {
      timer.Start();
      std::shared_ptr<Node> made = Make(*next.node, slot);
      verdict = timer.Stop();
      to_plan = Publish(slot, std::move(made));
    } catch (...) {
      if (earliest) DoneWithEarliest();
      // Out of memory, or anything else: the walk's thread ends the run on
      // it. Every worker stops, and the walk waits for none.
      Fail(slot);
      return;
    }
    if (earliest) DoneWithEarliest();
    if (verdict == ListingTimer::kUntold) continue;
    if (verdict == ListingTimer::kWaited) {
      quick = 0;
      wait_score_.fetch_add(kWaitWeight, std::memory_order_relaxed);
      continue;
    }
    // (A load alone, most times: the score is 0 while nothing waits.)
    size_t score = wait_score_.load(std::memory_order_relaxed);
    while (score > 0 && !wait_score_.compare_exchange_weak(
                            score, score - 1, std::memory_order_relaxed)) {
    }
    if (++quick == kQuickListingsToPark) {
      quick = 0;
      WantFewer();
    }
  }
}

}  // namespace plenzor::platform
