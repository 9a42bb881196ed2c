#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/listings/read_ahead.h"

namespace plenzor::platform {

// The planned slots in walk order (a heap under the lock) and the window
// that bounds what the workers make ahead.

namespace {

// Whether the walk key key + NUL + name comes before other_key + NUL +
// other_name, compared as bytes, without making either key.
bool ChildKeyBefore(std::string_view key, std::string_view name,
                    std::string_view other_key, std::string_view other_name) {
  const size_t common = std::min(key.size(), other_key.size());
  if (const int order = std::memcmp(key.data(), other_key.data(), common)) {
    return order < 0;
  }
  const size_t size = key.size() + 1 + name.size();
  const size_t other_size = other_key.size() + 1 + other_name.size();
  const auto byte = [](std::string_view k, std::string_view n, size_t i) {
    if (i < k.size()) return static_cast<unsigned char>(k[i]);
    if (i == k.size()) return static_cast<unsigned char>(0);
    return static_cast<unsigned char>(n[i - k.size() - 1]);
  };
  for (size_t i = common; i < std::min(size, other_size); ++i) {
    const unsigned char a = byte(key, name, i);
    const unsigned char b = byte(other_key, other_name, i);
    if (a != b) return a < b;
  }
  return size < other_size;
}

// Listings made at once in the part of the window kept for the earliest.
constexpr size_t kEarliestAtOnce = 4;

}  // namespace

bool ReadAhead::RoomForMore() const {
  return made_bytes_.load() < window_bytes_ - kept_for_earliest_ &&
         open_ahead_.load() < most_open_;
}

bool ReadAhead::RoomForEarliestLocked() {
  // One listing at a time, and only one that comes before a listing a
  // worker has made already: the walk needs it first. (Chains of
  // directories from a cold cache, 8 CPUs: the workers went down all 20
  // chains at once until the window was full, and the walk then listed the
  // rest of each chain itself, a level at a time, while they waited.)
  if (earliest_making_ >= kEarliestAtOnce || latest_taken_.node == nullptr) {
    return false;
  }
  if (made_bytes_.load() >= window_bytes_ || open_ahead_.load() >= most_open_) {
    return false;
  }
  return LaterInWalk(latest_taken_, pending_.front());
}

void ReadAhead::DropTakenLocked() {
  // What the walk took or gave up before any worker got to it is at the
  // top of the heap (it is before the walk's position, and all the rest is
  // after it): it goes even while the window is full, so that the heap
  // never holds on to listings the walk is done with.
  while (!pending_.empty()) {
    const Pending& top = pending_.front();
    if (!top.node->abandoned.load(std::memory_order_relaxed) &&
        !top.node->slots[top.next].IsGivenUp()) {
      return;
    }
    TakeEarliestLocked();
  }
}

bool ReadAhead::ReadyLocked(bool& earliest) {
  earliest = false;
  DropTakenLocked();
  if (pending_.empty()) return false;
  if (RoomForMore()) return true;
  // Said before looking again: either the walk sees it when it makes room,
  // or this look sees the room it made.
  held_back_.store(true);
  if (RoomForMore()) return true;
  earliest = RoomForEarliestLocked();
  return earliest;
}

std::string_view ReadAhead::NextName(const Pending& pending) {
  return pending.node->slots[pending.next].name;
}

bool ReadAhead::LaterInWalk(const Pending& a, const Pending& b) {
  return ChildKeyBefore(b.node->key, NextName(b), a.node->key, NextName(a));
}

void ReadAhead::NoteTakenLocked(const Pending& taken) {
  // (No allocation here: a copy of the pointer, never of the key.)
  if (latest_taken_.node == nullptr || LaterInWalk(taken, latest_taken_)) {
    latest_taken_ = taken;
  }
}

ReadAhead::Pending ReadAhead::TakeEarliestLocked() {
  std::pop_heap(pending_.begin(), pending_.end(), LaterInWalk);
  Pending earliest = pending_.back();
  // The listing's next slot is the earliest it holds: whatever lies below
  // this one comes between them in walk order.
  if (earliest.next + 1 < earliest.node->slot_count &&
      !earliest.node->abandoned.load(std::memory_order_relaxed)) {
    ++pending_.back().next;
    std::push_heap(pending_.begin(), pending_.end(), LaterInWalk);
  } else {
    pending_.pop_back();
  }
  return earliest;
}

size_t ReadAhead::PushPendingLocked(std::shared_ptr<Node> node) {
  const size_t slots = node->slot_count;
  pending_.push_back({std::move(node), 0});
  std::push_heap(pending_.begin(), pending_.end(), LaterInWalk);
  // Only a worker waiting for work needs waking; one that is not sees the
  // slots at its next look under the lock.
  return std::min(slots, idle_);
}

void ReadAhead::AddPending(std::shared_ptr<Node> node) {
  size_t wake;
  {
    MutexLock lock(mutex_);
    wake = PushPendingLocked(std::move(node));
  }
  WakeWorkers(wake);
}

void ReadAhead::WakeWorkers(size_t idle_to_wake) {
  if (idle_to_wake == 0) return;
  if (idle_to_wake >= worker_count_.load()) {
    work_.notify_all();
  } else {
    for (size_t i = 0; i < idle_to_wake; ++i) work_.notify_one();
  }
}

void ReadAhead::WakeIfRoom() {
  // Workers held back by a full window are woken together once an eighth
  // of it is free: a few wake-ups for many listings, and workers that stop
  // only briefly. (Woken at half, they stood still while the walk took
  // half the window: on chains of directories, where a full window is
  // common while the walk follows the first chain down, for 3 ms at a
  // time, all of them.)
  if (!held_back_.load()) return;
  if (made_bytes_.load() >
          window_bytes_ - kept_for_earliest_ - window_bytes_ / 8 ||
      open_ahead_.load() > most_open_ - most_open_ / 8) {
    return;
  }
  size_t idle;
  {
    MutexLock lock(mutex_);
    held_back_.store(false);
    idle = idle_;
  }
  if (idle != 0) work_.notify_all();
}

}  // namespace plenzor::platform
