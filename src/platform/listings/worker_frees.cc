#include "platform/listings/worker_frees.h"

namespace plenzor::platform {

namespace {
thread_local bool on_worker = false;
// The lane of this thread when it is a worker; else none.
thread_local uint8_t worker_lane = WorkerFrees::kNoLane;
}  // namespace

uint8_t WorkerFrees::LaneOfThisThread() { return worker_lane; }

void WorkerFrees::MarkWorkerThread() {
  on_worker = true;
  worker_lane = static_cast<uint8_t>(next_lane_.fetch_add(1) % kLanes);
}

WorkerFrees::~WorkerFrees() {
  FreeAll(batch_);
  for (std::vector<Parked>& lane : handed_) FreeAll(lane);
}

void WorkerFrees::FreeAll(std::vector<Parked>& parked) {
  for (const Parked& p : parked) p.free(p.object);
  parked.clear();
}

void WorkerFrees::LetGo(Parked parked) noexcept {
  if (on_worker || closed_.load()) {
    parked.free(parked.object);
    return;
  }
  try {
    if (batch_.capacity() == 0) batch_.reserve(batch_size_);
    batch_.push_back(parked);
  } catch (...) {
    // No room to park it (out of memory): freed here, now.
    parked.free(parked.object);
    return;
  }
  if (batch_.size() >= batch_size_) HandOver();
}

void WorkerFrees::HandOver() noexcept {
  // A worker frees what was handed only as it takes work: asleep, with
  // nothing planned, it never does. What a lane held from the hand-over
  // before, still not taken, is freed here, so that what waits (and the
  // descriptors it holds) is at most two batches, however long the
  // workers sleep.
  std::array<std::vector<Parked>, kLanes + 1> not_taken;
  size_t handed = 0;
  {
    MutexLock lock(mutex_);
    for (size_t lane = 0; lane <= kLanes; ++lane) {
      not_taken[lane].swap(handed_[lane]);
    }
    try {
      for (; handed < batch_.size(); ++handed) {
        handed_[batch_[handed].lane].push_back(batch_[handed]);
      }
    } catch (...) {
      // No room in a lane (out of memory): the rest is freed here.
    }
    for (size_t lane = 0; lane <= kLanes; ++lane) {
      handed_any_[lane].store(!handed_[lane].empty());
    }
  }
  batch_.erase(batch_.begin(),
               batch_.begin() + static_cast<std::ptrdiff_t>(handed));
  FreeAll(batch_);
  for (std::vector<Parked>& lane : not_taken) FreeAll(lane);
}

void WorkerFrees::FreeLane(size_t lane) {
  if (!handed_any_[lane].load(std::memory_order_relaxed)) return;
  std::vector<Parked> taken;
  {
    MutexLock lock(mutex_);
    taken.swap(handed_[lane]);
    handed_any_[lane].store(false);
  }
  FreeAll(taken);
}

void WorkerFrees::FreeHanded() {
  if (worker_lane != kNoLane) FreeLane(worker_lane);
  FreeLane(kNoLane);
}

void WorkerFrees::Close() {
  closed_.store(true);
  FreeAll(batch_);
  std::array<std::vector<Parked>, kLanes + 1> taken;
  {
    MutexLock lock(mutex_);
    taken.swap(handed_);
  }
  for (std::vector<Parked>& lane : taken) FreeAll(lane);
}

}  // namespace plenzor::platform
