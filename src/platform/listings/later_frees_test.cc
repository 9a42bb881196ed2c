#include "platform/listings/later_frees.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace plenzor::platform {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(LaterFreesTest, WhatIsLetGoOfWaitsForFreeAllUntilTheBinCloses) {
  const auto bin = std::make_shared<LaterFrees>();
  const int fd = open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto shared = bin->Own(new UniqueFd(fd));
  auto copy = shared;
  shared.reset();
  EXPECT_TRUE(IsOpen(fd)) << "still shared";
  // The last owner goes on another thread: the descriptor waits, open.
  std::thread([&] { copy.reset(); }).join();
  EXPECT_TRUE(IsOpen(fd));
  bin->FreeAll();
  EXPECT_FALSE(IsOpen(fd));

  // A listing is held the same way, and freed whole.
  auto listing = std::make_unique<HostListing>();
  listing->Add("name").attribute = 0x20;
  auto held = bin->Own(listing.release());
  EXPECT_EQ(held->entries.at(0).host_name(), "name");
  held.reset();
  bin->FreeAll();

  // Once closed, what is let go of goes at once.
  const int late = open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(late, 0);
  auto last = bin->Own(new UniqueFd(late));
  bin->Close();
  EXPECT_TRUE(IsOpen(late));
  last.reset();
  EXPECT_FALSE(IsOpen(late));
}

}  // namespace
}  // namespace plenzor::platform
