#include "platform/linux/quiet_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plenzor::platform {
namespace {

TEST(ForEachSliceTest, EveryIndexIsInExactlyOneSlice) {
  for (const size_t threads : {1u, 3u, 8u}) {
    std::vector<std::atomic<int>> seen(10'000);
    ForEachSlice(seen.size(), 7, threads, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) ++seen[i];
    });
    for (size_t i = 0; i < seen.size(); ++i) {
      ASSERT_EQ(seen[i].load(), 1) << i << " with " << threads << " threads";
    }
  }
}

TEST(ForEachSliceTest, WhatAHelperThrowsReachesTheCaller) {
  // The caller's own slice waits until a helper has taken one; the helper's
  // throws. The exception ends up on the calling thread, once every thread
  // has stopped.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helper_ran{false};
  EXPECT_THROW(ForEachSlice(1000, 1, 4,
                            [&](size_t, size_t) {
                              if (std::this_thread::get_id() != caller) {
                                helper_ran = true;
                                throw std::runtime_error("helper failed");
                              }
                              while (!helper_ran) std::this_thread::yield();
                            }),
               std::runtime_error);
  EXPECT_TRUE(helper_ran);
}

}  // namespace
}  // namespace plenzor::platform
