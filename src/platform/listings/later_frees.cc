/*
 * Own wraps an object in a shared pointer whose deleter calls Put on whichever thread drops the
 * last owner. Put pushes the object onto a lock-free list, and FreeAll takes that list whole and
 * deletes it. Each deleter shares ownership of the bin, so the bin outlives them all.
 */
#include "platform/listings/later_frees.h"

#include <utility>

namespace plenzor::platform {

// Catches what a Put pushed after Close had emptied the list, having read closed_ just before it
// was set.
LaterFrees::~LaterFrees() { FreeList(waiting_.exchange(nullptr)); }

std::shared_ptr<const HostListing> LaterFrees::Own(HostListing* object) {
  std::unique_ptr<HostListing> owned(object);  // freed if no room can be had
  auto* waiting = new Waiting;
  waiting->listing = std::move(owned);
  return std::shared_ptr<const HostListing>(
      object, Deleter{shared_from_this(), waiting});
}

std::shared_ptr<const UniqueFd> LaterFrees::Own(UniqueFd* object) {
  std::unique_ptr<UniqueFd> owned(object);  // freed if no room can be had
  auto* waiting = new Waiting;
  waiting->descriptor = std::move(owned);
  return std::shared_ptr<const UniqueFd>(object,
                                         Deleter{shared_from_this(), waiting});
}

void LaterFrees::Put(Waiting* waiting) {
  if (closed_.load(std::memory_order_acquire)) {
    delete waiting;
    return;
  }
  // A failed exchange reloads waiting->next with the current head, so the loop needs no body.
  waiting->next = waiting_.load(std::memory_order_relaxed);
  while (!waiting_.compare_exchange_weak(waiting->next, waiting,
                                         std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
}

void LaterFrees::FreeList(Waiting* list) {
  while (list != nullptr) {
    delete std::exchange(list, list->next);
  }
}

void LaterFrees::FreeAll() {
  // Nothing waiting is the usual case when the walk is behind: no write.
  if (waiting_.load(std::memory_order_relaxed) == nullptr) return;
  FreeList(waiting_.exchange(nullptr, std::memory_order_acquire));
}

void LaterFrees::Close() {
  // Set before the list is emptied, so later Puts delete at once.
  closed_.store(true, std::memory_order_release);
  FreeAll();
}

}  // namespace plenzor::platform
