// What the read-ahead's workers made (listings, descriptors, the slots
// around them) is freed and closed by the workers again, whoever lets go of
// it last: the walk's thread, which sets the pace of a run, parks what it
// lets go of, and hands it to the workers a batch at a time, so that it
// takes the lock once per batch and spends no time in free or close.
// (Measured, alternating rounds, 300,000 files: a run took 0.70 of the time
// of the shared-lock design on 15 CPUs and 0.69 on 8 with this, 0.91 and
// 0.93 with each object freed by whoever lets go of it last; on 2 CPUs the
// same either way.) Each object goes back to the very worker that made it,
// so that a worker frees only into its own malloc arena: freed by any
// worker, a block made by another locks that one's arena, and the workers
// went to sleep on each other's arena locks as often as on the heap's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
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

  // Each worker frees the objects of its lane (more than kLanes workers
  // share them); kNoLane: made by a thread that is no worker.
  static constexpr size_t kLanes = 16;
  static constexpr uint8_t kNoLane = kLanes;

  // What one thread that is not a worker (the walk's) lets go of goes to
  // the workers, each object to the worker that made it; what a worker
  // lets go of, it frees itself. Called on each worker as it starts.
  void MarkWorkerThread();

  // Shared owners of object, freed as said above.
  template <typename T>
  std::shared_ptr<T> Own(std::unique_ptr<T> object) {
    // (Let go of when no control block can be had, and std::bad_alloc
    // thrown.)
    return std::shared_ptr<T>(
        object.release(),
        Deleter{shared_from_this(), [](void* p) { delete static_cast<T*>(p); },
                LaneOfThisThread()});
  }

  // A shared owner of a T made of args, in one allocation with its count
  // (the count's control block lives in the block), freed as said above:
  // the block goes to the workers once the last owner of it, or of
  // anything in it (aliasing pointers), lets go. One allocation a thread
  // other than the worker frees none of, where Own leaves the count's to
  // whoever lets go last.
  template <typename T, typename... Args>
  std::shared_ptr<T> Make(Args&&... args) {
    auto* block = new Block<T>(shared_from_this(), std::forward<Args>(args)...);
    return std::shared_ptr<T>(
        &block->object, [](T*) {}, InBlock<char, T>{block});
  }

  // A worker frees what was handed back to it, and what was made by no
  // worker (nothing to do, most times: two loads).
  void FreeHanded();
  // The owner is done (the workers have stopped): everything parked is
  // freed now, and from now on what is let go of is freed at once.
  void Close();
  ~WorkerFrees();

 private:
  // The lane of the thread that makes an object now.
  static uint8_t LaneOfThisThread();

  struct Parked {
    void* object;
    void (*free)(void*);
    uint8_t lane;
  };
  struct Deleter {
    std::shared_ptr<WorkerFrees> frees;
    void (*free)(void*);
    uint8_t lane;
    void operator()(void* object) const { frees->LetGo({object, free, lane}); }
  };
  const size_t batch_size_;

  template <typename T>
  struct Block {
    template <typename... Args>
    explicit Block(std::shared_ptr<WorkerFrees> f, Args&&... args)
        : object(std::forward<Args>(args)...),
          frees(std::move(f)),
          lane(LaneOfThisThread()) {}
    T object;
    std::shared_ptr<WorkerFrees> frees;
    uint8_t lane;
    // The control block of the owners' count.
    alignas(std::max_align_t) unsigned char count[64];
  };
  // Where shared_ptr puts its control block: in the block itself. Its
  // deallocation is the last use of the count: only then is the block
  // (object and all) let go of, to be destroyed and freed by a worker.
  template <typename U, typename T>
  struct InBlock {
    using value_type = U;
    template <typename V>
    struct rebind {
      using other = InBlock<V, T>;
    };
    Block<T>* block;
    explicit InBlock(Block<T>* b) : block(b) {}
    template <typename V>
    InBlock(const InBlock<V, T>& other) : block(other.block) {}  // NOLINT
    U* allocate(size_t n) {
      static_assert(sizeof(U) <= sizeof(Block<T>::count) &&
                    alignof(U) <= alignof(std::max_align_t));
      if (n != 1) throw std::bad_alloc();
      return reinterpret_cast<U*>(block->count);
    }
    void deallocate(U*, size_t) noexcept {
      // Kept apart from the block: the block may be freed (or the last
      // owner of frees let go) within LetGo.
      std::shared_ptr<WorkerFrees> frees = std::move(block->frees);
      frees->LetGo({block, [](void* p) { delete static_cast<Block<T>*>(p); },
                    block->lane});
    }
    template <typename V>
    bool operator==(const InBlock<V, T>& other) const {
      return block == other.block;
    }
  };

  void LetGo(Parked parked) noexcept;
  // The batch goes to the lanes; what a lane's worker has not taken since
  // the hand-over before is freed here.
  void HandOver() noexcept EXCLUDES(mutex_);
  void FreeLane(size_t lane) EXCLUDES(mutex_);
  static void FreeAll(std::vector<Parked>& parked);

  std::vector<Parked> batch_;  // the one other thread's own
  std::atomic<bool> closed_{false};
  std::atomic<size_t> next_lane_{0};
  std::array<std::atomic<bool>, kLanes + 1> handed_any_{};
  Mutex mutex_;
  // For the workers, by lane.
  std::array<std::vector<Parked>, kLanes + 1> handed_ GUARDED_BY(mutex_);
};

}  // namespace plenzor::platform
