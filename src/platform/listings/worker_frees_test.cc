#include "platform/listings/worker_frees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plenzor::platform {
namespace {

// An object that says on which thread it was freed.
struct Freed {
  size_t by_walk = 0;  // on the test's own thread, which plays the walk
  size_t by_workers = 0;
};
struct Tracked {
  Tracked(Freed& f, std::thread::id w) : freed(&f), walk(w) {}
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  Freed* freed;
  std::thread::id walk;
  ~Tracked() {
    ++(std::this_thread::get_id() == walk ? freed->by_walk : freed->by_workers);
  }
};

constexpr size_t kBatch = 4;

// Either way of making what is freed on the workers: Own (the object
// apart from its count) and Make (one block).
using Making = std::shared_ptr<Tracked> (*)(WorkerFrees&, Freed&);
std::shared_ptr<Tracked> Owned(WorkerFrees& frees, Freed& freed) {
  return frees.Own(
      std::make_unique<Tracked>(freed, std::this_thread::get_id()));
}
std::shared_ptr<Tracked> Made(WorkerFrees& frees, Freed& freed) {
  return frees.Make<Tracked>(freed, std::this_thread::get_id());
}

class WorkerFreesTest : public testing::TestWithParam<Making> {
 protected:
  std::shared_ptr<Tracked> Own(WorkerFrees& frees, Freed& freed) {
    return GetParam()(frees, freed);
  }
};

void FreeHandedOnAWorker(WorkerFrees& frees) {
  std::jthread([&] {
    frees.MarkWorkerThread();
    frees.FreeHanded();
  }).join();
}

TEST_P(WorkerFreesTest, WhatWaitsForSleepingWorkersStaysUnderTwoBatches) {
  // The workers take no work for a long while (nothing planned): the walk
  // keeps letting go of what it took, each object maybe holding a
  // descriptor. Never more than two batches may wait, whatever it let go.
  Freed freed;
  auto frees = std::make_shared<WorkerFrees>(kBatch);
  constexpr size_t kLetGo = 10 * kBatch + 1;
  size_t most_waiting = 0;
  for (size_t i = 1; i <= kLetGo; ++i) {
    Own(*frees, freed);
    most_waiting = std::max(most_waiting, i - freed.by_walk);
  }
  EXPECT_LT(most_waiting, 2 * kBatch);
  EXPECT_EQ(freed.by_workers, 0u);
  frees->Close();
  EXPECT_EQ(freed.by_walk, kLetGo);
}

TEST_P(WorkerFreesTest, WorkersThatKeepUpFreeAllTheWalkLetsGoOf) {
  Freed freed;
  auto frees = std::make_shared<WorkerFrees>(kBatch);
  for (int round = 0; round < 5; ++round) {
    for (size_t i = 0; i < kBatch; ++i) Own(*frees, freed);
    FreeHandedOnAWorker(*frees);
  }
  EXPECT_EQ(freed.by_workers, 5 * kBatch);
  EXPECT_EQ(freed.by_walk, 0u);
  // Short of a batch: kept by the walk until the owner closes.
  Own(*frees, freed);
  FreeHandedOnAWorker(*frees);
  EXPECT_EQ(freed.by_workers, 5 * kBatch);
  frees->Close();
  EXPECT_EQ(freed.by_walk, 1u);
}

// A worker thread of the test: runs what it is given, one call at a time,
// and returns when that call is done.
class TestWorker {
 public:
  explicit TestWorker(WorkerFrees& frees)
      : thread_([this, &frees](std::stop_token stop) {
          frees.MarkWorkerThread();
          std::unique_lock lock(mutex_);
          for (;;) {
            if (!changed_.wait(lock, stop, [&] { return task_ != nullptr; })) {
              return;
            }
            task_();
            task_ = nullptr;
            changed_.notify_all();
          }
        }) {}
  void Run(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    task_ = std::move(task);
    changed_.notify_all();
    changed_.wait(lock, [&] { return task_ == nullptr; });
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::function<void()> task_;
  std::jthread thread_;  // last: stopped and joined first
};

// Which thread freed an object, noted in the order they went.
struct FreedOn {
  explicit FreedOn(std::vector<std::thread::id>& n) : noted(&n) {}
  FreedOn(const FreedOn&) = delete;
  FreedOn& operator=(const FreedOn&) = delete;
  ~FreedOn() { noted->push_back(std::this_thread::get_id()); }
  std::vector<std::thread::id>* noted;
};

TEST(WorkerFreesLaneTest, WhatAWorkerMadeGoesBackToThatWorker) {
  // Each worker frees only into its own malloc arena: what the walk lets
  // go of is freed by the worker that made it, whichever worker takes
  // work first; what the walk made itself, by any worker.
  std::vector<std::thread::id> freed_on;
  auto frees = std::make_shared<WorkerFrees>(2 * kBatch);
  TestWorker first(*frees);
  TestWorker second(*frees);
  std::vector<std::shared_ptr<FreedOn>> held;
  for (size_t i = 0; i < kBatch / 2; ++i) {
    first.Run([&] {
      held.push_back(frees->Make<FreedOn>(freed_on));
      held.push_back(frees->Own(std::make_unique<FreedOn>(freed_on)));
    });
    second.Run([&] { held.push_back(frees->Make<FreedOn>(freed_on)); });
  }
  for (size_t i = 0; i < kBatch / 2; ++i) {
    held.push_back(frees->Make<FreedOn>(freed_on));  // by the walk
  }
  held.clear();  // a whole batch let go of by the walk
  EXPECT_TRUE(freed_on.empty());
  second.Run([&] { frees->FreeHanded(); });
  ASSERT_EQ(freed_on.size(), kBatch);
  EXPECT_EQ(std::count(freed_on.begin(), freed_on.end(), second.id()),
            static_cast<std::ptrdiff_t>(kBatch));
  first.Run([&] { frees->FreeHanded(); });
  ASSERT_EQ(freed_on.size(), 2 * kBatch);
  EXPECT_EQ(std::count(freed_on.begin(), freed_on.end(), first.id()),
            static_cast<std::ptrdiff_t>(kBatch));
  frees->Close();
}

INSTANTIATE_TEST_SUITE_P(OwnedOrMade, WorkerFreesTest,
                         testing::Values(&Owned, &Made),
                         [](const testing::TestParamInfo<Making>& info) {
                           return info.param == &Owned ? "Owned" : "Made";
                         });

TEST(WorkerFreesMakeTest, APointerIntoTheBlockKeepsItAllTillItGoes) {
  // The walk holds a listing by a pointer into its node's block: the block
  // (and all in it) stays while that pointer does, then goes to a worker.
  struct Pair {
    Pair(Freed& f, std::thread::id w) : first(f, w), second(f, w) {}
    Tracked first;
    Tracked second;
  };
  Freed freed;
  auto frees = std::make_shared<WorkerFrees>(1);
  std::shared_ptr<Tracked> second;
  {
    auto pair = frees->Make<Pair>(freed, std::this_thread::get_id());
    second = std::shared_ptr<Tracked>(std::move(pair), &pair->second);
  }
  FreeHandedOnAWorker(*frees);
  EXPECT_EQ(freed.by_workers + freed.by_walk, 0u);
  second.reset();
  FreeHandedOnAWorker(*frees);
  EXPECT_EQ(freed.by_workers, 2u);
  EXPECT_EQ(freed.by_walk, 0u);
  // Once closed, what is let go of is freed at once, the frees included.
  auto last = frees->Make<Tracked>(freed, std::this_thread::get_id());
  frees->Close();
  frees.reset();
  last.reset();
  EXPECT_EQ(freed.by_walk, 1u);
}

}  // namespace
}  // namespace plenzor::platform
