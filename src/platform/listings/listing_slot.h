// One sub-directory of a listing, to be listed ahead of the walk: the slot
// through which a worker hands its listing to the walk's thread. Exactly
// one worker may make it, the walk takes it at most once, and the walk
// waits for it only while a worker is making it.
//
// States and who moves a slot between them (every move is on `state_`):
//
//   from      to        by      how                       when
//   kPlanned  kMaking   worker  compare-exchange          StartMaking
//   kPlanned  kGivenUp  walk    compare-exchange          GiveUp, ListItself
//   kMaking   kWaitedOn walk    compare-exchange          WaitWhileMaking
//   kMaking   kMade     worker  compare-exchange          Publish
//   kWaitedOn kMade     worker  compare-exchange, notify  Publish
//   kMaking   kGivenUp  worker  compare-exchange          NothingMade
//   kWaitedOn kGivenUp  worker  compare-exchange, notify  NothingMade
//   kMaking   kGivenUp  walk    compare-exchange          GiveUp
//   kMade     kGivenUp  walk    store                     GiveUp, TakeMade
//
// kGivenUp is the end: nothing moves a slot on from it. A slot leaves
// kPlanned, kMaking and kWaitedOn by compare-exchange alone, because two
// threads may move it from there at once (a worker and the walk); whoever
// loses sees the state the other set. From kMade only the walk moves it,
// so a store does. A worker that fails after its Publish (kMade) calls
// NothingMade too: it then changes nothing. The walk waits on the state
// (std::atomic::wait) only in kWaitedOn, which it sets itself before it
// waits and which only the worker's two moves out of it end, each with a
// notify: the walk is the one thread that ever waits on a slot, so
// notify_one wakes it. A worker whose slot the walk does not wait for
// notifies nobody: libstdc++'s notify makes a system call whenever any
// thread waits on an address that shares its entry in a table of 16, so
// a notify on every publish made a futex call for about one publish in
// eight on 2 CPUs, though the walk waited on 1 in 250 of them.
//
// The listing made (`made_`) is the worker's until its Publish succeeds,
// and the walk's from then on. Its Publish (release) and the walk's load
// of kMade (acquire) order the worker's writes of the listing before the
// walk's reads of it. Nothing else is handed over through a slot: what the
// worker reads of the parent was handed to it with the heap's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/linux/file_identity.h"

namespace plenzor::platform {

template <typename Made>
class ListingSlot {
 public:
  // The sub-directory as its parent's listing saw it: its name (in the
  // listing's name block, which never moves) and identity, read here and
  // never through the listing's entries, which its maker may still stat and
  // sort while workers list what is below them.
  std::string_view name;
  FileIdentity identity;

  // ----- a worker's moves -----

  // kPlanned to kMaking: true when this worker is to make it. Relaxed: the
  // exchange only decides who has the slot (its outcome on this one atomic
  // is the same under any order); what the worker then reads was handed
  // over with the heap's lock.
  bool StartMaking() {
    uint32_t planned = kPlanned;
    return state_.compare_exchange_strong(planned, kMaking,
                                          std::memory_order_relaxed);
  }

  // kMaking or kWaitedOn to kMade with made in it, waking the walk when
  // it waits. Release on success: the walk's acquiring load of kMade sees
  // all the worker wrote of made. False when the walk gave the slot up
  // meanwhile: made is given back, and nobody waits for it.
  bool Publish(std::shared_ptr<Made>& made) {
    made_ = std::move(made);
    if (!EndMaking(kMade)) {
      made = std::move(made_);
      return false;
    }
    return true;
  }

  // kMaking to kGivenUp: nothing was made (not the directory planned, not
  // readable, or the worker failed). Release: the walk woken by it sees
  // what the worker wrote before (a failure it is to throw). Nothing
  // changes when the slot is no longer kMaking (the walk gave it up, or
  // the worker failed after it was made).
  void NothingMade() { EndMaking(kGivenUp); }

  // ----- the walk's moves -----

  // The walk has come to the slot to list it itself, if no worker started
  // it: kPlanned to kGivenUp. Relaxed, as StartMaking: nothing is handed
  // over; true when it was planned.
  bool ListItself() {
    uint32_t planned = kPlanned;
    return state_.compare_exchange_strong(planned, kGivenUp,
                                          std::memory_order_relaxed);
  }

  // Whether a worker is making it now. Relaxed: the walk only decides
  // whether to wait; TakeMade acquires what it takes.
  bool BeingMade() const {
    const uint32_t state = state_.load(std::memory_order_relaxed);
    return state == kMaking || state == kWaitedOn;
  }

  // Waits while a worker makes it (returns at once otherwise), said in the
  // state first so that the worker wakes it. Acquire: a failure the worker
  // noted before NothingMade is seen after it (the exchange that fails
  // loads what the worker set; one that succeeds hands nothing over).
  void WaitWhileMaking() {
    uint32_t state = kMaking;
    if (state_.compare_exchange_strong(state, kWaitedOn,
                                       std::memory_order_acquire)) {
      state = kWaitedOn;
    }
    while (state == kWaitedOn) {
      state_.wait(kWaitedOn, std::memory_order_acquire);
      state = state_.load(std::memory_order_acquire);
    }
  }

  // Whether the walk waits on it now (said in WaitWhileMaking). For tests.
  bool WaitedOn() const {
    return state_.load(std::memory_order_relaxed) == kWaitedOn;
  }

  // What a worker made, taken by the walk (the slot is then given up);
  // nullptr when nothing was made. Acquire: pairs with Publish. The store
  // that follows is relaxed: after kMade no worker moves the slot, and it
  // hands nothing over.
  std::shared_ptr<Made> TakeMade() {
    if (state_.load(std::memory_order_acquire) != kMade) return nullptr;
    state_.store(kGivenUp, std::memory_order_relaxed);
    return std::move(made_);
  }

  // The walk gives the slot up, whatever its state. made: what a worker
  // had made of it (the walk's to let go of); was_making: a worker is
  // making it now, and may still use the parent's descriptor to open it.
  struct GivenUp {
    std::shared_ptr<Made> made;
    bool was_making = false;
  };
  GivenUp GiveUp() {
    // Relaxed first look; a kMade seen is then taken with acquire.
    uint32_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
      switch (state) {
        case kPlanned:
        case kMaking:
        case kWaitedOn:  // (never: the walk gives up no slot it waits on)
          // Relaxed: the walk takes nothing from a slot not made. On
          // failure, a worker moved it on: look again at what it set.
          if (state_.compare_exchange_weak(state, kGivenUp,
                                           std::memory_order_relaxed)) {
            return {nullptr, state != kPlanned};
          }
          break;
        case kMade:
          return {TakeMade(), false};
        default:
          return {};
      }
    }
  }

  // Whether the slot is given up for good. Relaxed: kGivenUp is the end,
  // so a look that sees it is never wrong, and one that misses it only
  // keeps the slot a while longer (the heap's look at what to drop).
  bool IsGivenUp() const {
    return state_.load(std::memory_order_relaxed) == kGivenUp;
  }

 private:
  enum State : uint32_t { kPlanned, kMaking, kWaitedOn, kMade, kGivenUp };

  // The worker's move out of kMaking or kWaitedOn to end (kMade or
  // kGivenUp), with release, and a notify only when the walk waits; false
  // when the slot was in neither.
  bool EndMaking(uint32_t end) {
    uint32_t state = kMaking;
    if (state_.compare_exchange_strong(state, end, std::memory_order_release,
                                       std::memory_order_relaxed)) {
      return true;
    }
    if (state != kWaitedOn ||
        !state_.compare_exchange_strong(state, end, std::memory_order_release,
                                        std::memory_order_relaxed)) {
      return false;
    }
    state_.notify_one();
    return true;
  }

  std::atomic<uint32_t> state_{kPlanned};
  std::shared_ptr<Made> made_;
};

}  // namespace plenzor::platform
