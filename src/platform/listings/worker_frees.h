// What the read-ahead's workers made (listings, descriptors, the slots
// around them) is freed and closed by the workers again, whoever lets go of
// it last: the walk's thread, which sets the pace of a run, parks what it
// lets go of, and hands it to the workers a batch at a time, so that it
// takes the lock once per batch and spends no time in free or close.
// (Measured, alternating rounds, 300,000 files: a run took 0.70 of the time
// of the shared-lock design on 15 CPUs and 0.69 on 8 with this, 0.91 and
// 0.93 with each object freed by whoever lets go of it last; on 2 CPUs the
// same either way.)
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace plenzor::platform {

class WorkerFrees : public std::enable_shared_from_this<WorkerFrees> {
 public:
  // batch: how many objects are parked before they are handed over (each
  // may hold a descriptor open until then). Fewer than two batches wait to
  // be freed at any time.
  explicit WorkerFrees(size_t batch) : batch_size_(batch < 1 ? 1 : batch) {}

  // What one thread that is not a worker (the walk's) lets go of goes to
  // the workers; what a worker lets go of, it frees itself.
  static void MarkWorkerThread();

  // Shared owners of object, freed as said above.
  template <typename T>
  std::shared_ptr<T> Own(std::unique_ptr<T> object) {
    // (Let go of when no control block can be had, and std::bad_alloc
    // thrown.)
    return std::shared_ptr<T>(
        object.release(), Deleter{shared_from_this(),
                                  [](void* p) { delete static_cast<T*>(p); }});
  }

  // A worker frees what was handed to the workers (nothing to do, most
  // times: one load).
  void FreeHanded();
  // The owner is done (the workers have stopped): everything parked is
  // freed now, and from now on what is let go of is freed at once.
  void Close();
  ~WorkerFrees();

 private:
  struct Parked {
    void* object;
    void (*free)(void*);
  };
  struct Deleter {
    std::shared_ptr<WorkerFrees> frees;
    void (*free)(void*);
    void operator()(void* object) const { frees->LetGo({object, free}); }
  };
  const size_t batch_size_;

  void LetGo(Parked parked) noexcept;
  static void FreeAll(std::vector<Parked>& parked);

  std::vector<Parked> batch_;  // the one other thread's own
  std::atomic<bool> closed_{false};
  std::atomic<bool> handed_any_{false};
  Mutex mutex_;
  std::vector<Parked> handed_ GUARDED_BY(mutex_);  // for the workers
};

}  // namespace plenzor::platform
