#include "platform/listings/worker_frees.h"

namespace plenzor::platform {

namespace {
thread_local bool on_worker = false;
}  // namespace

void WorkerFrees::MarkWorkerThread() { on_worker = true; }

WorkerFrees::~WorkerFrees() {
  FreeAll(batch_);
  FreeAll(handed_);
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
    if (batch_.size() < batch_size_) return;
    // A worker frees what was handed only as it takes work: asleep, with
    // nothing planned, it never does. The batch before, still not taken,
    // is freed here, so that what waits (and the descriptors it holds) is
    // at most two batches, however long the workers sleep.
    std::vector<Parked> not_taken;
    {
      MutexLock lock(mutex_);
      not_taken.swap(handed_);
      handed_.swap(batch_);
      handed_any_.store(true);
    }
    FreeAll(not_taken);
  } catch (...) {
    // No room to park it (out of memory): freed here, now.
    if (batch_.empty() || batch_.back().object != parked.object) {
      parked.free(parked.object);
    }
  }
}

void WorkerFrees::FreeHanded() {
  if (!handed_any_.load(std::memory_order_relaxed)) return;
  std::vector<Parked> taken;
  {
    MutexLock lock(mutex_);
    taken.swap(handed_);
    handed_any_.store(false);
  }
  FreeAll(taken);
}

void WorkerFrees::Close() {
  closed_.store(true);
  FreeAll(batch_);
  std::vector<Parked> taken;
  {
    MutexLock lock(mutex_);
    taken.swap(handed_);
  }
  FreeAll(taken);
}

}  // namespace plenzor::platform
