// Lists directories ahead of the walk on worker threads, in the walk's own
// order, so that the program's thread finds each listing made when it gets
// there. The walk goes depth first in pre-order, sub-directories in byte
// order of their names; a directory's position in that order is its walk
// key.
//
// Every listing made (by a worker, or by the walk itself) holds one ready
// slot per plain sub-directory, in walk order. The walk's thread holds the
// slots of the directories it is in, from the top down, and reaches the
// next directory's slot by moving one slot on along its parent's: no
// lock, no look-up by key. A slot is planned, being made, made or given up;
// the walk waits on a slot only while a worker is making it (ListingSlot,
// listing_slot.h: who moves a slot between its states, and why each
// memory order there suffices). Workers take the earliest planned slot in
// walk order from a heap that the walk's thread touches only when it lists
// a directory itself.
//
// A worker stats the entries that may be directories first, and hands the
// slots of those that are to the other workers before it stats the rest
// (PlanWhileMade): down a chain of directories each level is opened while
// the one above is still being read. The walk is handed a listing only
// once it is whole.
//
// Each directory is opened relative to its parent's descriptor without
// following a link, and only when it is the directory (device and inode)
// its parent's listing saw. Listings made and not yet taken are bounded in
// bytes (the window; its last quarter only for the earliest slots, before
// those made, a few at a time); the directories they hold open are bounded
// apart, by the descriptors the run may spend: once half of those are held, a
// listing made ahead lets go of its directory as soon as no worker needs
// it to open what is below (the walk then opens it from its parent
// itself), so that workers go down many chains of directories at once.
// The slots the walk goes past are given up, with all that was made below
// them. Nothing the program sees depends on timing: a listing is the same
// whoever makes it, and one the walk needs that no worker has started is
// made by the walk itself. What a worker throws (out of memory) stops the
// workers and is thrown to the walk at its next call.
//
// Defined by job: read_ahead.cc (sizes, start, stop), read_ahead_workers.cc
// (the workers' loop, their growth and parking), read_ahead_making.cc (a
// worker's listing and the descriptors held ahead), read_ahead_heap.cc (the
// planned slots and the window), read_ahead_walk.cc (the walk's side).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "platform/linux/directory_listing.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/walk_key.h"
#include "platform/listings/listing_slot.h"
#include "platform/listings/remote_lister.h"
#include "platform/listings/worker_frees.h"

namespace plenzor::platform {

class ReadAhead {
 public:
  // workers >= 1, started at once; window: the bytes listings made and not
  // yet taken may hold. most_workers: how many workers there may be when
  // the listings wait (at least workers; see Grow).
  // remote: where workers ask for listings before they read them
  // themselves (nullptr: nowhere); as many more workers as it can take
  // requests at once are started with them.
  ReadAhead(size_t workers, size_t window_bytes, size_t most_workers = 0,
            RemoteLister* remote = nullptr);
  ~ReadAhead();  // stops the workers and joins them
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The walk has listed the directory open as dir_fd, at key, itself: plan
  // its plain sub-directories (attribute 10h exactly), the ones the walk
  // will enter.
  void Plan(int dir_fd, const WalkKey& key,
            std::shared_ptr<const HostListing> listing, dev_t root_device);

  // The listing of the directory at key with this identity, when a worker
  // made it (waiting only for a worker making it now); nullptr when the
  // walk must list it itself. The slots before key are given up: the walk
  // has gone past them. Throws what a worker threw, once one has. A
  // listing DirectoryChain::kClimbed levels or more below the drive root
  // was not checked to be on the drive: the caller checks it, after this,
  // before it counts anything of it (DirectoryChain::BelowRoot).
  std::shared_ptr<const HostListing> Take(const WalkKey& key,
                                          const FileIdentity& identity);

  // The directory at key as a worker opened it to list it, when it made
  // that listing of the directory with this identity and found it
  // searchable; waits, gives up and throws as Take does. The Take of the
  // same key that follows finds the slot without moving again. searchable,
  // when given, becomes whether a worker listed the directory with this
  // identity and found it searchable, even if it let go of its descriptor
  // since (OpenedAhead::Opened).
  std::shared_ptr<const UniqueFd> Opened(const WalkKey& key,
                                         const FileIdentity& identity,
                                         bool* searchable = nullptr);

  // The directory changed under the run (the report file was made in it):
  // no listing of it made before is given out.
  void Forget(const FileIdentity& identity);

  // How many workers take listings to make now (others may be parked).
  size_t workers() const { return worker_count_.load(); }

  // The workers to start with for this process: PLENZOR_THREADS when set
  // (1 turns listing ahead off), else one for each CPU it may run on,
  // from 2 to 8.
  static size_t WorkersFromEnvironment();
  // How many listings one machine of an MPI job makes at once:
  // PLENZOR_THREADS exactly when set, else four a CPU, from 8 to
  // kMostDiskReaders.
  static size_t MostWorkersFromEnvironment();
  // How many workers there may be when the listings wait: PLENZOR_THREADS
  // exactly when set. Else, where a volume answers after round trips (a
  // network or FUSE file system, OnRoundTripFileSystem of each root),
  // kMostReaders and never more than a quarter of the directories that may
  // be held open (MostHeldOpen); on local devices only, where the waits
  // are a cold disk's, as many as keep the disk busy
  // (MostWorkersFromEnvironment).
  static size_t MostReadersFromEnvironment(
      const std::vector<std::string>& volume_roots);
  // The window: PLENZOR_READ_AHEAD_BYTES when set, else 4 MiB.
  static size_t WindowFromEnvironment();

  static constexpr size_t kMostReaders = 256;
  // Enough for the readers of a slow volume (MostReadersFromEnvironment).
  // Listings from other machines take as long as the round trips of a
  // whole directory: made out of walk order, many more are in flight or
  // wait for the walk, and as many more directories are held open.
  static constexpr size_t MostHeldAtAll(bool remote) {
    return remote ? 4096 : 1024;
  }
  static constexpr size_t kMostDiskReaders = 32;

  // How many directories listings made ahead may hold open: few enough
  // that the walk never runs out of descriptors for its own. remote: other
  // machines list too.
  static size_t MostHeldOpen(bool remote);
  // The soft limit on open files under which MostHeldOpen is its most.
  static size_t OpenFileLimitWanted(bool remote) {
    return 8 * MostHeldAtAll(remote);
  }
  // The descriptors a run may have open at once: what is held ahead, and
  // as many again for the walk, the workers and what waits to be freed.
  static size_t MostDescriptors(bool remote) {
    return 2 * MostHeldOpen(remote) + 64;
  }

 private:
  // Whose a listing's descriptor is: held ahead (counted in open_ahead_),
  // the walk's (it took the listing, or planned it), or closed by the
  // worker that used it last (the walk opens the directory itself).
  enum DirectoryOwner : uint32_t { kHeldAhead, kWalks, kClosedAhead };
  struct Node;
  // How a worker hands the listing of one sub-directory to the walk.
  using Slot = ListingSlot<Node>;
  // A directory listed, with a slot for each sub-directory to be listed.
  // Only the walk's thread changes it once it is shared, and only what
  // workers no longer read (made, directory; see PopLevel). One planned
  // while it is made is shared with the workers first: its maker then
  // fills in only what they never read (the listing's entries, searchable,
  // bytes) until its slot is published.
  struct Node {
    WalkKey key;
    size_t depth = 0;  // levels below the drive root
    // Not an owner where it is in the node's own block (MadeNode): the
    // node's owners own it there (ListingOf).
    std::shared_ptr<const HostListing> listing;
    bool listing_in_block = false;
    // As it was listed. Read by workers while they open what is below it;
    // let go of by the one side that moves owner away from kHeldAhead.
    std::shared_ptr<const UniqueFd> directory;
    std::atomic<uint32_t> owner{kWalks};
    // Slots whose worker may still open its directory from this one; the
    // worker that counts it down to 0 was the last to use `directory`.
    std::atomic<size_t> unopened{0};
    dev_t root_device = 0;
    bool searchable = false;
    size_t bytes = 0;  // what it holds, counted in the window until taken
    // Its slots went to the workers while its maker still stat'ed the rest
    // of its listing (the maker's own to read).
    bool planned_while_made = false;
    size_t slot_count = 0;
    std::unique_ptr<Slot[]> slots;
    // The walk gives up every slot left (PopLevel, Abandon): workers drop
    // it from the heap. Stored before those give-ups and loaded relaxed
    // everywhere: a hint only, never a reason to read anything. A worker
    // that sees it skips a slot the walk gives up itself and never waits
    // for; one that misses it tries the slot's own compare-exchange, which
    // decides (StartMaking).
    std::atomic<bool> abandoned{false};
  };
  // What a worker makes of one directory, in one allocation
  // (WorkerFrees::Make): its node, and the listing it reads itself (one
  // another machine made is held apart). The walk holds the node and the
  // listing by pointers into it.
  struct MadeNode {
    Node node;
    HostListing listing;
  };
  // A listing with slots still to be taken by workers, from `next` on.
  struct Pending {
    std::shared_ptr<Node> node;
    size_t next = 0;
  };
  // A directory the walk is in: the slots it has reached are before next.
  struct Level {
    std::shared_ptr<Node> node;
    size_t next = 0;
    bool given_up_while_made = false;  // a worker may still use node's fd
  };

  // The listing of node, owned as long as the caller holds it.
  static std::shared_ptr<const HostListing> ListingOf(
      const std::shared_ptr<Node>& node);

  void Work(std::stop_token stop) EXCLUDES(mutex_);
  // A worker's wait while more workers run than are wanted; false when it
  // is to stop.
  bool ParkWhileTooMany(MutexLock& lock, std::stop_token stop) REQUIRES(mutex_);
  // One worker fewer wanted, down to those started with: its listings do
  // not wait.
  void WantFewer() EXCLUDES(mutex_);
  // With the lock held: whether there is a slot to take and room for what
  // a worker makes of it; earliest: the room is the part of the window
  // kept for the earliest slot (RoomForEarliestLocked).
  bool ReadyLocked(bool& earliest) REQUIRES(mutex_);
  bool RoomForMore() const;
  // Whether the earliest slot may be made in the part of the window kept
  // for it: no worker makes one there now, and it comes before the latest
  // slot a worker took.
  bool RoomForEarliestLocked() REQUIRES(mutex_);
  void NoteTakenLocked(const Pending& taken) REQUIRES(mutex_);
  void DoneWithEarliest() EXCLUDES(mutex_);
  Pending TakeEarliestLocked() REQUIRES(mutex_);
  void DropTakenLocked() REQUIRES(mutex_);
  // The heap's order: the walk key of each one's next slot.
  static std::string_view NextName(const Pending& pending);
  static bool LaterInWalk(const Pending& a, const Pending& b);
  // A worker's listing of the slot's directory; nullptr when it is not the
  // directory planned or cannot be read.
  std::shared_ptr<Node> Make(Node& parent, const Slot& slot);
  // A worker has opened what it makes from parent's descriptor: the last
  // to do so closes it while too many are held ahead.
  void DoneWithParent(Node& parent);
  bool TooManyHeldOpen() const;
  // The descriptor of node, made ahead, is no longer held ahead: the walk
  // took node or gave it up. True when it was (and is now the walk's).
  bool NoLongerHeldAhead(Node& node);
  // Hands made to the walk through slot; what is then to be planned for
  // the workers (its slots), which the worker pushes with its next take.
  std::shared_ptr<Node> Publish(Slot& slot, std::shared_ptr<Node> made);
  void Fail(Slot& slot) EXCLUDES(mutex_);
  // Each directory made ahead holds its key and host path whole: past the
  // host's longest path, the walk lists on its own, so that what is held
  // ahead never grows with the depth.
  static bool WorthPlanning(const WalkKey& key, const HostListing& listing);
  // A slot for each of the listing's places (plain sub-directories, in
  // walk order) that node may plan.
  static void BuildSlots(Node& node, std::span<const uint32_t> places);
  // The listing being made of node, open as directory, whose plain
  // sub-directories are the places: they go to the workers now, from slot,
  // unless the walk has gone past it.
  void PlanWhileMade(const std::shared_ptr<Node>& made, const Slot& slot,
                     std::span<const uint32_t> places,
                     const std::shared_ptr<const UniqueFd>& directory);
  // A listing planned while it was made turned out not to be given: all
  // made below it goes.
  void GiveUpPlannedWhileMade(std::shared_ptr<Node> made);
  // Plans node's slots for the workers; the workers waiting for work that
  // are to be woken for them (after the lock is let go: WakeWorkers).
  size_t PushPendingLocked(std::shared_ptr<Node> node) REQUIRES(mutex_);
  void AddPending(std::shared_ptr<Node> node) EXCLUDES(mutex_);
  void WakeWorkers(size_t idle_to_wake);
  // A worker's wait for a slot to take and room for it; false when it is
  // to stop.
  bool WaitForWork(MutexLock& lock, std::stop_token stop, bool& earliest)
      REQUIRES(mutex_);

  // The walk's side.
  void ThrowIfFailed() EXCLUDES(mutex_);
  // Moves the walk's levels on to key: pops the levels it has left and
  // gives up the slots it goes past. The slot of the directory at key;
  // nullptr when no slot holds it.
  Slot* AdvanceTo(const WalkKey& key);
  // What the slot at key gave, once: its made listing, waiting for a
  // worker making it; nullptr when the walk lists it itself.
  std::shared_ptr<Node> Enter(const WalkKey& key);
  // Gives up the slot (and all made below it); true when a worker was
  // making it.
  bool GiveUp(Slot& slot);
  // Gives up node and all made below it; taken: node itself is out of the
  // window already.
  void Abandon(std::shared_ptr<Node> node, bool taken);
  // The walk has left the innermost level: its slots left are given up.
  void PopLevel();
  // The directory whose slot the walk has just resolved: its descriptor
  // goes once the walk has reached all its slots.
  void LetGoOfReachedParent();
  // The walk has node now, or lets go of it: its bytes leave the window
  // and its descriptor open_ahead_.
  void TakeOutOfWindow(Node& node);
  void WakeIfRoom() EXCLUDES(mutex_);
  void Grow() EXCLUDES(mutex_);
  void StartWorker();
  bool IsForgotten(const FileIdentity& identity) const;

  const size_t window_bytes_;
  // The last part of the window, which only the earliest slot may fill,
  // one at a time, once the rest is full of listings after it: the walk
  // gets what it needs first, though workers went ahead down later chains
  // of directories while it was held up.
  const size_t kept_for_earliest_;
  // Threads a huge directory's statx calls are shared among.
  const size_t stat_threads_;
  const size_t most_workers_;
  RemoteLister* const remote_;
  // Directories held open by listings made ahead and being made: few
  // enough that the program's thread never runs out of descriptors for its
  // own.
  size_t most_open_ = 0;

  // Where what the workers made goes when the walk lets go of it.
  std::shared_ptr<WorkerFrees> frees_;

  // What every listing writes, what the walk reads at every directory and
  // the walk's own each on cache lines of their own: a worker's write
  // does not take from the walk's cache what the walk reads there.
  static constexpr size_t kCacheLine = 64;

  // Shared by the workers; the walk takes the lock only to plan, to wake
  // workers held back, and on a failure.
  alignas(kCacheLine) Mutex mutex_;
  std::condition_variable_any work_;    // workers: something planned, or room
  std::condition_variable_any parked_;  // workers parked: more are wanted
  // A heap, earliest in walk order first.
  std::vector<Pending> pending_ GUARDED_BY(mutex_);
  // The latest slot in walk order a worker has taken.
  Pending latest_taken_ GUARDED_BY(mutex_);
  size_t earliest_making_ GUARDED_BY(mutex_) = 0;
  // What the first worker to fail threw.
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  // Workers wanted now, and workers not parked: from the workers started
  // with (base_workers_) up to most_workers_.
  size_t wanted_ GUARDED_BY(mutex_) = 0;
  size_t active_ GUARDED_BY(mutex_) = 0;
  // Workers in their wait for work (WaitForWork): none to wake when 0.
  size_t idle_ GUARDED_BY(mutex_) = 0;
  size_t base_workers_ = 0;

  // Read at every directory, written seldom.
  alignas(kCacheLine) std::atomic<bool> failed_{false};
  std::atomic<bool> held_back_{false};   // a worker waits for room
  std::atomic<size_t> worker_count_{0};  // active_, read without the lock
  // Written for every listing.
  alignas(kCacheLine) std::atomic<size_t> made_bytes_{0};  // made, not taken
  // Directories held open ahead: by listings being made, and by those
  // made and not taken that kept their descriptor (kHeldAhead).
  std::atomic<size_t> open_ahead_{0};
  // Listings that waited (their thread slept far longer than it ran), less
  // those that did not, since the walk last added workers (see Grow).
  std::atomic<size_t> wait_score_{0};

  // The walk's own (Plan, Take, Opened and Forget come from its one thread).
  alignas(kCacheLine) std::vector<Level> levels_;
  WalkKey entered_key_;  // what Opened found at this key, for Take
  std::shared_ptr<Node> entered_;
  bool has_entered_ = false;
  std::set<std::pair<uint64_t, uint64_t>> forgotten_;

  std::vector<std::jthread> workers_;
};

}  // namespace plenzor::platform
