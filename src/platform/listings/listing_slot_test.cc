#include "platform/listings/listing_slot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace plenzor::platform {
namespace {

struct Made {
  std::string name;
};
using Slot = ListingSlot<Made>;

std::shared_ptr<Made> MadeNamed(const char* name) {
  return std::make_shared<Made>(Made{name});
}

TEST(ListingSlotTest, WhoeverMovesFirstFromPlannedHasTheSlot) {
  {
    Slot slot;  // the walk first: it lists it itself, and no worker does
    EXPECT_TRUE(slot.ListItself());
    EXPECT_FALSE(slot.StartMaking());
    EXPECT_TRUE(slot.IsGivenUp());
    EXPECT_EQ(slot.TakeMade(), nullptr);
  }
  {
    Slot slot;  // a worker first: the walk is to wait for it
    EXPECT_TRUE(slot.StartMaking());
    EXPECT_FALSE(slot.StartMaking());  // never a second worker
    EXPECT_FALSE(slot.ListItself());
    EXPECT_TRUE(slot.BeingMade());
    EXPECT_FALSE(slot.IsGivenUp());
  }
}

TEST(ListingSlotTest, WhatAWorkerMadeIsTakenOnceOrGivenUpWithIt) {
  for (const bool taken : {true, false}) {
    Slot slot;
    ASSERT_TRUE(slot.StartMaking());
    std::shared_ptr<Made> made = MadeNamed("a");
    ASSERT_TRUE(slot.Publish(made));
    EXPECT_EQ(made, nullptr);  // the slot's now
    EXPECT_FALSE(slot.BeingMade());
    slot.WaitWhileMaking();  // made: returns at once
    std::shared_ptr<Made> got;
    if (taken) {
      got = slot.TakeMade();
    } else {
      Slot::GivenUp given_up = slot.GiveUp();
      EXPECT_FALSE(given_up.was_making);
      got = std::move(given_up.made);
    }
    ASSERT_NE(got, nullptr) << taken;
    EXPECT_EQ(got->name, "a");
    EXPECT_TRUE(slot.IsGivenUp());
    EXPECT_EQ(slot.TakeMade(), nullptr) << "taken twice";
    EXPECT_EQ(slot.GiveUp().made, nullptr);
  }
}

TEST(ListingSlotTest, ASlotGivenUpWhileMadeGivesTheListingBackToItsWorker) {
  Slot slot;
  ASSERT_TRUE(slot.StartMaking());
  Slot::GivenUp given_up = slot.GiveUp();
  EXPECT_TRUE(given_up.was_making);  // its worker may still use the parent
  EXPECT_EQ(given_up.made, nullptr);
  std::shared_ptr<Made> made = MadeNamed("late");
  EXPECT_FALSE(slot.Publish(made));
  ASSERT_NE(made, nullptr) << "the worker's listing was kept by the slot";
  EXPECT_EQ(made->name, "late");
  EXPECT_EQ(slot.TakeMade(), nullptr);
  EXPECT_TRUE(slot.IsGivenUp());
}

TEST(ListingSlotTest, NothingMadeEndsOnlyAListingBeingMade) {
  {
    Slot slot;
    ASSERT_TRUE(slot.StartMaking());
    slot.NothingMade();
    EXPECT_TRUE(slot.IsGivenUp());
    EXPECT_EQ(slot.TakeMade(), nullptr);
    EXPECT_FALSE(slot.GiveUp().was_making);
  }
  {
    // A worker that fails after it published (queueing what is below):
    // the walk still takes the listing.
    Slot slot;
    ASSERT_TRUE(slot.StartMaking());
    std::shared_ptr<Made> made = MadeNamed("kept");
    ASSERT_TRUE(slot.Publish(made));
    slot.NothingMade();
    const std::shared_ptr<Made> got = slot.TakeMade();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->name, "kept");
  }
}

TEST(ListingSlotTest, TheWalkWaitsForTheWorkerAndSeesAllItWrote) {
  // The walk waits on each slot while a worker makes it: the worker ends
  // each one only once the walk has come to it. The walk gets each
  // listing whole (under ThreadSanitizer a hand-over without its release
  // and acquire is a race).
  constexpr size_t kSlots = 2000;
  std::vector<Slot> slots(kSlots);
  for (Slot& slot : slots) ASSERT_TRUE(slot.StartMaking());
  std::atomic<size_t> walk_at{0};
  std::jthread worker([&] {
    for (size_t i = 0; i < kSlots; ++i) {
      while (walk_at.load() < i) std::this_thread::yield();
      if (i % 3 == 2) {
        slots[i].NothingMade();
        continue;
      }
      auto made = std::make_shared<Made>();
      made->name = std::to_string(i);
      slots[i].Publish(made);
    }
  });
  for (size_t i = 0; i < kSlots; ++i) {
    walk_at.store(i);
    slots[i].WaitWhileMaking();
    EXPECT_FALSE(slots[i].BeingMade());
    const std::shared_ptr<Made> got = slots[i].TakeMade();
    if (i % 3 == 2) {
      EXPECT_EQ(got, nullptr) << i;
    } else if (got == nullptr) {
      ADD_FAILURE() << i << " was not made";
    } else {
      EXPECT_EQ(got->name, std::to_string(i));
    }
  }
}

// Whether the thread is asleep in the kernel (state S in its stat).
bool Asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command's name, which ends in the last ')'.
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() &&
         line[name_end + 2] == 'S';
}

TEST(ListingSlotTest, TheWalkAsleepOnASlotIsWokenByItsWorker) {
  // The worker ends each slot only once the walk has said that it waits
  // and has gone to sleep in the kernel: a move out of kWaitedOn that did
  // not wake it would leave it asleep for good.
  constexpr size_t kSlots = 20;
  std::vector<Slot> slots(kSlots);
  for (Slot& slot : slots) ASSERT_TRUE(slot.StartMaking());
  const pid_t walk = gettid();
  std::jthread worker([&] {
    for (size_t i = 0; i < kSlots; ++i) {
      while (!slots[i].WaitedOn() || !Asleep(walk)) std::this_thread::yield();
      EXPECT_TRUE(slots[i].BeingMade());
      if (i % 2 == 1) {
        slots[i].NothingMade();
        continue;
      }
      std::shared_ptr<Made> made = MadeNamed("woken");
      EXPECT_TRUE(slots[i].Publish(made));
    }
  });
  for (size_t i = 0; i < kSlots; ++i) {
    slots[i].WaitWhileMaking();
    EXPECT_FALSE(slots[i].BeingMade());
    EXPECT_FALSE(slots[i].WaitedOn());
    const std::shared_ptr<Made> got = slots[i].TakeMade();
    EXPECT_EQ(got != nullptr, i % 2 == 0) << i;
  }
}

}  // namespace
}  // namespace plenzor::platform
