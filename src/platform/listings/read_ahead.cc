#include "platform/listings/read_ahead.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/dos.h"
#include "platform/linux/below_root.h"
#include "platform/linux/directory_chain.h"
#include "platform/linux/quiet_threads.h"
#include "platform/linux/round_trip_file_system.h"
#include "platform/listings/read_ahead_variables.h"

namespace plenzor::platform {

namespace {

// Each directory made ahead holds its key and host path whole: past the
// host's longest path, the walk lists on its own, so that what is held
// ahead never grows with the depth.
bool WorthPlanning(const WalkKey& key, const HostListing& listing) {
  return listing.host_dir.size() < PATH_MAX && key.size() < PATH_MAX;
}

std::pair<uint64_t, uint64_t> Pair(const FileIdentity& identity) {
  return {identity.device, identity.inode};
}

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

size_t CpusToRunOn() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count >= 1) return static_cast<size_t>(count);
  }
  return 1;
}

// Where this thread is in time, in its own CPU time, and in the times it
// has gone to sleep.
struct ThreadClock {
  std::chrono::steady_clock::time_point wall;
  std::chrono::microseconds cpu{0};
  long sleeps = 0;

  static ThreadClock Now() {
    ThreadClock now;
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
      now.cpu =
          std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          std::chrono::microseconds(usage.ru_utime.tv_usec +
                                    usage.ru_stime.tv_usec);
      now.sleeps = usage.ru_nvcsw;
    }
    now.wall = std::chrono::steady_clock::now();
    return now;
  }
};

// Whether the thread waited from `before` to `after`: it went to sleep (a
// network or FUSE reply, a block read) and was away far longer than it ran.
// A thread that only had to share its CPU never went to sleep by itself.
constexpr std::chrono::microseconds kLongerThanRun{50};
bool Waited(const ThreadClock& before, const ThreadClock& after) {
  if (after.sleeps == before.sleeps) return false;
  const auto cpu = after.cpu - before.cpu;
  return after.wall - before.wall > 2 * cpu + kLongerThanRun;
}

// What a worker knows of its listing's time. A listing that took less wall
// time than kLongerThanRun cannot have waited, whatever its CPU time, so a
// worker whose last listing was that quick reads only the clock for the
// next: two getrusage calls a directory were 1.5% of the CPU time on 2
// CPUs from a warm cache. One that then takes longer is not told (neither
// waited nor quick), and the next is timed in full.
class ListingTimer {
 public:
  void Start() {
    full_ = timing_in_full_;
    before_ = full_ ? ThreadClock::Now()
                    : ThreadClock{.wall = std::chrono::steady_clock::now()};
  }
  enum Verdict { kWaited, kQuick, kUntold };
  Verdict Stop() {
    const ThreadClock after =
        full_ ? ThreadClock::Now()
              : ThreadClock{.wall = std::chrono::steady_clock::now()};
    timing_in_full_ = after.wall - before_.wall >= kLongerThanRun;
    if (full_) return Waited(before_, after) ? kWaited : kQuick;
    return timing_in_full_ ? kUntold : kQuick;
  }

 private:
  ThreadClock before_;
  bool full_ = true;
  bool timing_in_full_ = true;
};

// Listings in a row that did not wait, after which a worker more than those
// started with is parked.
constexpr unsigned kQuickListingsToPark = 64;

// From a warm cache a few listings in a run wait all the same (for a lock
// in the kernel or in malloc): 2 to 15 of the 25,000 directories of
// 300,000 files, each of which started 2 more workers on 8 CPUs (10 to 18
// threads, once 92, where 8 were started). On a slow volume nearly every
// listing waits. So each listing that waited adds kWaitWeight to a score,
// each that did not takes one off, and the walk adds workers once the
// score reaches kScoreToGrow: two listings that waited close together.
constexpr size_t kWaitWeight = 8;
constexpr size_t kScoreToGrow = 2 * kWaitWeight;

// Listings made at once in the part of the window kept for the earliest.
constexpr size_t kEarliestAtOnce = 4;

// Whether a listing read here through the directory's descriptor shows that
// descriptor searchable: each entry's statx looked its name up in it, and a
// lookup passes the very check that CanEnter asks for (search permission
// by the effective ids, ACLs and security modules included), so one entry
// read in full says so with no faccessat2 (one syscall a directory, 3% of
// a run's CPU time on 2 CPUs). Entries whose statx failed say nothing.
bool SearchedWhileListed(const HostListing& listing) {
  return std::any_of(
      listing.entries.begin(), listing.entries.end(),
      [](const HostEntry& entry) { return entry.stat_error() == 0; });
}

}  // namespace

size_t ReadAhead::WindowFromEnvironment() {
  const auto bytes =
      ReadAheadVariable(kReadAheadBytesVariable, kMostReadAheadBytes);
  return bytes ? static_cast<size_t>(*bytes) : size_t{4} << 20;
}

size_t ReadAhead::WorkersFromEnvironment() {
  if (const auto count = ReadAheadVariable(kThreadsVariable, kMostThreads)) {
    return static_cast<size_t>(*count);
  }
  // Warm, the workers only just keep the walk fed: one a CPU, though the
  // walk's thread needs one too (the workers also wait, for the heap's
  // lock and the window). Past eight, more workers only contend for the
  // heap and the CPUs. (Held ahead bounded by bytes; from sh -c,
  // alternating rounds, medians. 300,000 files in 25,000 directories: on 8
  // CPUs 6, 7 and 8 workers took 0.143, 0.125 and 0.123 s; on 4 CPUs 3, 4
  // and 5 workers 0.276, 0.225 and 0.223 s; on 2 CPUs 2 and 3 workers
  // 0.368 and 0.373 s. Chains 20x75 on 8 CPUs: 6, 7 and 8 workers 0.048,
  // 0.043 and 0.045 s. Before, on 15 CPUs, 7, 8, 13 and 16 workers 0.201,
  // 0.203, 0.225 and 0.234 s.)
  constexpr size_t kMostWarm = 8;
  return std::clamp<size_t>(CpusToRunOn(), 2, kMostWarm);
}

size_t ReadAhead::MostWorkersFromEnvironment() {
  if (const auto count = ReadAheadVariable(kThreadsVariable, kMostThreads)) {
    return static_cast<size_t>(*count);
  }
  // Four readers a CPU keep the disk as busy as more do (2 CPUs, 300,000
  // files from a cold cache: 8 workers 1.78 s, 32 workers 1.76 s), and
  // hold less.
  return std::clamp<size_t>(4 * CpusToRunOn(), 8, kMostDiskReaders);
}

size_t ReadAhead::MostReadersFromEnvironment(
    const std::vector<std::string>& volume_roots) {
  if (const auto count = ReadAheadVariable(kThreadsVariable, kMostThreads)) {
    return static_cast<size_t>(*count);
  }
  // A local disk from a cold cache gains nothing past what keeps it busy,
  // and more readers only queue at it (300,000 files, 8 CPUs, cold: 0.46 s
  // with at most 64 readers, 1.13 s when they could grow to 256).
  if (std::none_of(volume_roots.begin(), volume_roots.end(),
                   OnRoundTripFileSystem)) {
    return MostWorkersFromEnvironment();
  }
  // On a file system that answers each request after a round trip, the
  // requests in flight set the pace. A listing being made holds its
  // directory open, and so do the listings made ahead whose sub-directories
  // are still to be opened: a quarter of those that may be held open at
  // most. (100,000 files over latency_fs at 1 ms: with 256 held open, 64
  // readers 2.4 s and 256 readers 4.2 s; with 1,024, 128 readers 1.4 s and
  // 256 readers 1.6 s.)
  return std::min(kMostReaders, std::max<size_t>(1, MostHeldOpen(false) / 4));
}

size_t ReadAhead::MostHeldOpen(bool remote) {
  rlimit files{};
  const rlim_t limit =
      getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  // Enough for the readers of a slow volume (MostReadersFromEnvironment).
  // Listings from other machines take as long as the round trips of a
  // whole directory: made out of walk order, many more are in flight or
  // wait for the walk, and as many more directories are held open.
  const rlim_t most_held = remote ? 4096 : 1024;
  return std::max<size_t>(1, std::min<rlim_t>(most_held, limit / 8));
}

namespace {

// Each thread that allocates gets a malloc arena of its own, up to eight a
// CPU, and each keeps some of what was freed in it: with many more workers
// than CPUs it is the arenas, not the listings, that set the peak memory
// (32 workers on 2 CPUs, a million files: 23 MiB; with at most 8 arenas,
// 10 MiB). At most two a CPU, and never fewer than 8.
void BoundMallocArenas() {
#if defined(__GLIBC__)
  static std::once_flag bounded;
  std::call_once(bounded, [] {
    mallopt(M_ARENA_MAX,
            static_cast<int>(std::max<size_t>(8, 2 * CpusToRunOn())));
  });
#endif
}

}  // namespace

ReadAhead::ReadAhead(size_t workers, size_t window_bytes, size_t most_workers,
                     RemoteLister* remote)
    : window_bytes_(window_bytes),
      kept_for_earliest_(window_bytes / 4),
      stat_threads_(workers),
      most_workers_(std::max(workers, most_workers) +
                    (remote != nullptr ? remote->Capacity() : 0)),
      remote_(remote) {
  // Workers that wait for other machines' listings hold no CPU: one more
  // for each listing they may ask for at once.
  if (remote != nullptr) workers += remote->Capacity();
  most_open_ = MostHeldOpen(remote != nullptr);
  // What the walk lets go of waits for the workers in batches: a few
  // wake-ups of the lock for many listings, and few descriptors held.
  frees_ = std::make_shared<WorkerFrees>(std::min<size_t>(64, most_open_ / 4));
  BoundMallocArenas();
  // The workers take no signal: Ctrl-C and termination requests reach the
  // program's thread, which ends the run.
  workers_.reserve(most_workers_);
  {
    MutexLock lock(mutex_);
    wanted_ = workers;
  }
  while (workers_.size() < workers) {
    const size_t before = workers_.size();
    StartWorker();
    if (workers_.size() == before) break;  // no more threads to be had
  }
  // With none, the walk lists every directory itself.
  base_workers_ = workers_.size();
  MutexLock lock(mutex_);
  wanted_ = base_workers_;
}

void ReadAhead::StartWorker() {
  try {
    workers_.push_back(
        StartQuietThread([this](std::stop_token stop) { Work(stop); }));
  } catch (const std::system_error&) {
    MutexLock lock(mutex_);
    wanted_ = workers_.size();
  }
}

ReadAhead::~ReadAhead() {
  workers_.clear();  // asks each to stop, and joins it
  // What is still shared (the walk's last listing, its directories) is
  // freed by whoever lets go of it last.
  frees_->Close();
}

void ReadAhead::Grow() {
  // More requests in flight while the listings wait (for the network, a
  // FUSE server, the disk): half as many more workers each time the walk
  // finds a listing not made yet and enough of the workers' listings
  // waited.
  if (wait_score_.load(std::memory_order_relaxed) < kScoreToGrow) return;
  wait_score_.store(0, std::memory_order_relaxed);
  size_t wanted;
  {
    MutexLock lock(mutex_);
    if (wanted_ >= most_workers_) return;
    wanted_ =
        std::min(most_workers_, wanted_ + std::max<size_t>(1, wanted_ / 2));
    wanted = wanted_;
  }
  parked_.notify_all();
  while (workers_.size() < wanted) {
    const size_t before = workers_.size();
    StartWorker();
    if (workers_.size() == before) return;
  }
}

void ReadAhead::WantFewer() {
  MutexLock lock(mutex_);
  if (wanted_ > base_workers_) --wanted_;
}

bool ReadAhead::ParkWhileTooMany(MutexLock& lock, std::stop_token stop) {
  while (active_ > wanted_) {
    worker_count_.store(--active_);
    const bool woken = lock.Wait(parked_, stop, [&]() REQUIRES(mutex_) {
      return failed_.load() || active_ < wanted_;
    });
    if (!woken || failed_.load()) return false;
    worker_count_.store(++active_);
  }
  return true;
}

// ----- the workers' side -----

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

bool ReadAhead::TooManyHeldOpen() const {
  return open_ahead_.load() > most_open_ / 2;
}

void ReadAhead::DoneWithParent(Node& parent) {
  if (parent.unopened.fetch_sub(1) != 1) return;
  if (!TooManyHeldOpen()) return;
  uint32_t held = kHeldAhead;
  if (!parent.owner.compare_exchange_strong(held, kClosedAhead)) return;
  parent.directory.reset();
  open_ahead_.fetch_sub(1);
}

bool ReadAhead::NoLongerHeldAhead(Node& node) {
  uint32_t held = kHeldAhead;
  if (!node.owner.compare_exchange_strong(held, kWalks)) return false;
  open_ahead_.fetch_sub(1);
  return true;
}

void ReadAhead::DropTakenLocked() {
  // What the walk took or gave up before any worker got to it is at the
  // top of the heap (it is before the walk's place, and all the rest is
  // after it): it goes even while the window is full, so that the heap
  // never holds on to listings the walk is done with.
  while (!pending_.empty()) {
    const Pending& top = pending_.front();
    if (!top.node->abandoned.load(std::memory_order_relaxed) &&
        top.node->slots[top.next].state.load() != kGivenUp) {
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
  const Node& node = *pending.node;
  return node.listing->entries[node.slots[pending.next].entry].host_name();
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

void ReadAhead::AddPending(std::shared_ptr<Node> node) {
  const size_t slots = node->slot_count;
  {
    MutexLock lock(mutex_);
    pending_.push_back({std::move(node), 0});
    std::push_heap(pending_.begin(), pending_.end(), LaterInWalk);
  }
  WakeWorkers(slots);
}

void ReadAhead::WakeWorkers(size_t planned) {
  if (planned == 0) return;
  if (planned >= worker_count_.load()) {
    work_.notify_all();
  } else {
    for (size_t i = 0; i < planned; ++i) work_.notify_one();
  }
}

void ReadAhead::BuildSlots(Node& node) {
  const HostListing& listing = *node.listing;
  if (!WorthPlanning(node.key, listing)) return;
  // In walk order already: the listing is sorted by host name. Found here,
  // by the thread that made the listing, for the walk's search too.
  const std::vector<uint32_t>& sub_directories = listing.SubDirectories();
  const size_t count = sub_directories.size();
  if (count == 0) return;
  node.slots = std::make_unique<Slot[]>(count);
  node.slot_count = count;
  node.unopened.store(count, std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) node.slots[i].entry = sub_directories[i];
  node.bytes += count * sizeof(Slot);
}

std::shared_ptr<ReadAhead::Node> ReadAhead::Make(Node& parent,
                                                 const Slot& slot) {
  const HostEntry& entry = parent.listing->entries[slot.entry];
  const std::string name(entry.host_name());
  // Opened for reading, and read through that one descriptor: it is the
  // parent of what is planned below it, and the walk's way in. Where other
  // machines list, it is only opened to be reached (on a network file
  // system an open for reading is one more round trip), and opened again
  // from itself for reading when it is read here after all.
  const int flags = remote_ != nullptr ? O_PATH : O_RDONLY;
  std::shared_ptr<const UniqueFd> directory =
      frees_->Own(std::make_unique<UniqueFd>(
          openat(parent.directory->get(), name.c_str(),
                 flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  DoneWithParent(parent);
  struct stat st;
  if (!directory->valid() || fstat(directory->get(), &st) != 0 ||
      !(IdentityOf(st) == entry.identity)) {
    return nullptr;
  }
  std::string host_dir = JoinHostPath(parent.listing->host_dir, name);
  WalkKey key = ChildKey(parent.key, name);
  std::unique_ptr<HostListing> remote =
      remote_ != nullptr
          ? remote_->List(key, entry.identity, parent.root_device, host_dir,
                          directory->get())
          : nullptr;
  // Only a listing of the directory opened here: else it is read here.
  if (remote != nullptr && !(remote->identity == entry.identity)) {
    remote.reset();
  }
  std::shared_ptr<HostListing> listing;
  const bool read_here = remote == nullptr;
  if (remote != nullptr) {
    listing = frees_->Own(std::move(remote));
  } else {
    listing = frees_->Own(std::make_unique<HostListing>());
    listing->host_dir = std::move(host_dir);
    if (remote_ == nullptr) {
      ListOwnDirectory(directory->get(), st, parent.root_device, stat_threads_,
                       *listing);
    } else {
      const UniqueFd readable(
          openat(directory->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!readable.valid()) return nullptr;
      ListOwnDirectory(readable.get(), st, parent.root_device, stat_threads_,
                       *listing);
    }
  }
  if (listing->error != 0) return nullptr;
  // Listed, by whichever machine: counted only if still on the drive. From
  // kClimbed levels down the walk checks it as it takes it (see Take),
  // through its chain's watch for moves and with no climb, after it was
  // read as here; a worker's climb there would cost a level a name.
  const size_t depth = parent.depth + 1;
  if (depth < DirectoryChain::kClimbed &&
      BelowDriveRoot(directory->get(), key) != 0) {
    return nullptr;
  }
  auto made = frees_->Own(std::make_unique<Node>());
  made->key = std::move(key);
  made->depth = depth;
  made->root_device = parent.root_device;
  // The walk enters it through this descriptor: the same check as its own
  // (CanEnter), made here, or seen as its entries were read.
  made->searchable = (read_here && SearchedWhileListed(*listing)) ||
                     CanEnter({directory->get(), {}, {}, false});
  made->directory = std::move(directory);
  made->bytes = listing->Bytes() + made->key.capacity() + sizeof(Node);
  made->listing = std::move(listing);
  BuildSlots(*made);
  if (made->slot_count == 0 && TooManyHeldOpen()) {
    // No worker opens anything from it: the walk opens it itself.
    made->directory.reset();
    made->owner.store(kClosedAhead, std::memory_order_relaxed);
    open_ahead_.fetch_sub(1);
  } else {
    made->owner.store(kHeldAhead, std::memory_order_relaxed);
  }
  return made;
}

void ReadAhead::Publish(Slot& slot, std::shared_ptr<Node> made) {
  if (made == nullptr) {
    open_ahead_.fetch_sub(1);
    slot.state.store(kGivenUp);
    slot.state.notify_one();
    return;
  }
  // Counted before the walk can see it, so that its taking never counts
  // below nothing.
  made_bytes_.fetch_add(made->bytes);
  const bool has_slots = made->slot_count != 0;
  std::shared_ptr<Node> pending = has_slots ? made : nullptr;
  slot.made = std::move(made);
  uint32_t making = kMaking;
  if (!slot.state.compare_exchange_strong(making, kMade)) {
    // The walk went past it while it was made: nobody takes it.
    made_bytes_.fetch_sub(slot.made->bytes);
    NoLongerHeldAhead(*slot.made);
    slot.made.reset();
    return;
  }
  slot.state.notify_one();
  if (has_slots) {
    AddPending(std::move(pending));
  }
}

void ReadAhead::DoneWithEarliest() {
  {
    MutexLock lock(mutex_);
    --earliest_making_;
  }
  work_.notify_one();  // a worker held back may make the next earliest
}

void ReadAhead::Fail(Slot& slot) {
  {
    MutexLock lock(mutex_);
    if (failure_ == nullptr) failure_ = std::current_exception();
  }
  failed_.store(true);
  slot.state.store(kGivenUp);
  slot.state.notify_one();
  work_.notify_all();  // every worker stops
  parked_.notify_all();
}

void ReadAhead::Work(std::stop_token stop) {
  WorkerFrees::MarkWorkerThread();
  unsigned quick = 0;  // listings in a row that did not wait
  ListingTimer timer;
  {
    MutexLock lock(mutex_);
    worker_count_.store(++active_);
  }
  for (;;) {
    Pending next;
    bool earliest = false;  // made past the room the others have
    {
      MutexLock lock(mutex_);
      if (!ParkWhileTooMany(lock, stop)) return;
      if (!lock.Wait(work_, stop,
                     [&]() REQUIRES(mutex_) {
                       return failed_.load() || ReadyLocked(earliest);
                     }) ||
          stop.stop_requested() || failed_.load()) {
        return;
      }
      next = TakeEarliestLocked();
      NoteTakenLocked(next);
      if (earliest) ++earliest_making_;
      // Counted with the lock still held, where the room was seen: the
      // workers that saw it at once never open more than it allows.
      open_ahead_.fetch_add(1);
    }
    frees_->FreeHanded();
    Slot& slot = next.node->slots[next.next];
    uint32_t planned = kPlanned;
    if (next.node->abandoned.load(std::memory_order_relaxed) ||
        !slot.state.compare_exchange_strong(planned, kMaking)) {
      open_ahead_.fetch_sub(1);  // taken or given up by the walk
      if (earliest) DoneWithEarliest();
      continue;
    }
    ListingTimer::Verdict verdict;
    try {
      timer.Start();
      std::shared_ptr<Node> made = Make(*next.node, slot);
      verdict = timer.Stop();
      Publish(slot, std::move(made));
    } catch (...) {
      if (earliest) DoneWithEarliest();
      // Out of memory, or anything else: the walk's thread ends the run on
      // it. Every worker stops, and the walk waits for none.
      Fail(slot);
      return;
    }
    if (earliest) DoneWithEarliest();
    if (verdict == ListingTimer::kUntold) continue;
    if (verdict == ListingTimer::kWaited) {
      quick = 0;
      wait_score_.fetch_add(kWaitWeight, std::memory_order_relaxed);
      continue;
    }
    // (A load alone, most times: the score is 0 while nothing waits.)
    size_t score = wait_score_.load(std::memory_order_relaxed);
    while (score > 0 && !wait_score_.compare_exchange_weak(
                            score, score - 1, std::memory_order_relaxed)) {
    }
    if (++quick == kQuickListingsToPark) {
      quick = 0;
      WantFewer();
    }
  }
}

// ----- the walk's side -----

void ReadAhead::ThrowIfFailed() {
  if (!failed_.load()) return;
  MutexLock lock(mutex_);
  std::rethrow_exception(failure_);
}

bool ReadAhead::IsForgotten(const FileIdentity& identity) const {
  return !forgotten_.empty() && forgotten_.count(Pair(identity)) != 0;
}

void ReadAhead::Forget(const FileIdentity& identity) {
  forgotten_.insert(Pair(identity));
}

void ReadAhead::Untake(Node& node) {
  made_bytes_.fetch_sub(node.bytes);
  NoLongerHeldAhead(node);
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
  {
    MutexLock lock(mutex_);
    held_back_.store(false);
  }
  work_.notify_all();
}

bool ReadAhead::Pass(Slot& slot) {
  uint32_t state = slot.state.load();
  for (;;) {
    switch (state) {
      case kPlanned:
      case kMaking:
        if (slot.state.compare_exchange_weak(state, kGivenUp)) {
          return state == kMaking;
        }
        break;  // a worker moved it on: look again
      case kMade:
        slot.state.store(kGivenUp);
        Abandon(std::move(slot.made), false);
        return false;
      default:
        return false;
    }
  }
}

void ReadAhead::Abandon(std::shared_ptr<Node> node, bool taken) {
  // Everything made below a slot given up is given up too (one by one, not
  // by recursion: it may be deep).
  std::vector<std::shared_ptr<Node>> left{std::move(node)};
  while (!left.empty()) {
    std::shared_ptr<Node> at = std::move(left.back());
    left.pop_back();
    if (!taken) Untake(*at);
    taken = false;
    at->abandoned.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i < at->slot_count; ++i) {
      Slot& slot = at->slots[i];
      uint32_t state = slot.state.load();
      if (state == kMade) {
        slot.state.store(kGivenUp);
        left.push_back(std::move(slot.made));
      } else if (state != kGivenUp) {
        Pass(slot);
      }
    }
  }
}

void ReadAhead::PopLevel() {
  Level& level = levels_.back();
  Node& node = *level.node;
  bool in_use = level.passed_while_made;
  node.abandoned.store(true, std::memory_order_relaxed);
  for (size_t i = level.next; i < node.slot_count; ++i) {
    in_use = Pass(node.slots[i]) || in_use;
  }
  // No worker opens anything below it again: its descriptor is closed now
  // (or when the walk's chain lets go of it), not when the workers drop it
  // from their heap.
  // (A descriptor a worker closed ahead is its worker's to let go of.)
  if (!in_use && node.owner.load() != kClosedAhead) node.directory.reset();
  levels_.pop_back();
}

void ReadAhead::LetGoOfReachedParent() {
  // Its last slot is the walk's now: no slot of it is looked for again (a
  // key below it is below that last one, or not planned, as Locate finds
  // from the level above as well), and no worker opens anything from it.
  // It goes now rather than when the walk comes back up: along a chain of
  // directories each level would otherwise hold its descriptor, key and
  // listing, each as long as its path, to the end of the chain.
  if (levels_.back().next < levels_.back().node->slot_count) return;
  PopLevel();
}

ReadAhead::Slot* ReadAhead::Locate(const WalkKey& key) {
  while (!levels_.empty()) {
    Level& top = levels_.back();
    const WalkKey& above = top.node->key;
    if (IsBelow(key, above)) {
      const std::string_view name =
          std::string_view(key).substr(above.size() + 1);
      if (name.find('\0') != std::string_view::npos) {
        return nullptr;  // below a directory the walk entered on its own
      }
      const auto& entries = top.node->listing->entries;
      while (top.next < top.node->slot_count) {
        Slot& slot = top.node->slots[top.next];
        const std::string_view have = entries[slot.entry].host_name();
        if (have == name) {
          ++top.next;
          return &slot;
        }
        if (have > name) return nullptr;  // not planned
        // The walk has gone past it.
        if (Pass(slot)) top.passed_while_made = true;
        ++top.next;
      }
      return nullptr;
    }
    if (key == above) return nullptr;  // its own listing was taken before
    PopLevel();                        // the walk has left it
  }
  return nullptr;
}

std::shared_ptr<ReadAhead::Node> ReadAhead::Enter(const WalkKey& key) {
  if (has_entered_ && entered_key_ == key) {
    has_entered_ = false;
    return std::move(entered_);
  }
  if (has_entered_) {
    has_entered_ = false;
    // Opened and never taken (the walk could not search it): nothing made
    // below it is wanted either.
    if (entered_ != nullptr) Abandon(std::move(entered_), true);
  }
  Slot* slot = Locate(key);
  if (slot == nullptr) return nullptr;
  uint32_t state = slot->state.load();
  if (state == kPlanned &&
      slot->state.compare_exchange_strong(state, kGivenUp)) {
    // No worker started it: the walk lists it itself, and more workers
    // might have.
    Grow();
    LetGoOfReachedParent();
    return nullptr;
  }
  if (state == kMaking) {
    // The one wait of the walk: for the worker making this very listing.
    walk_waits_.fetch_add(1);
    Grow();
    do {
      slot->state.wait(kMaking);
      state = slot->state.load();
    } while (state == kMaking);
  }
  ThrowIfFailed();
  std::shared_ptr<Node> made;
  if (state == kMade) {
    slot->state.store(kGivenUp);  // the walk's now
    made = std::move(slot->made);
    Untake(*made);
  }
  // Last: the slot may go with its parent's level.
  LetGoOfReachedParent();
  return made;
}

std::shared_ptr<const UniqueFd> ReadAhead::Opened(
    const WalkKey& key, const FileIdentity& identity) {
  ThrowIfFailed();
  std::shared_ptr<Node> made = Enter(key);
  WakeIfRoom();
  // Kept for the Take that follows, whatever it is.
  entered_key_.assign(key);
  has_entered_ = true;
  entered_ = std::move(made);
  const Node* node = entered_.get();
  if (node == nullptr || !node->searchable ||
      node->owner.load() == kClosedAhead ||
      !(node->listing->identity == identity) || IsForgotten(identity)) {
    return nullptr;
  }
  return node->directory;
}

std::shared_ptr<const HostListing> ReadAhead::Take(
    const WalkKey& key, const FileIdentity& identity) {
  ThrowIfFailed();
  std::shared_ptr<Node> made = Enter(key);
  std::shared_ptr<const HostListing> listing;
  if (made != nullptr) {
    if (made->listing->identity == identity && !IsForgotten(identity)) {
      listing = made->listing;
      if (made->slot_count != 0) levels_.push_back({std::move(made)});
    } else {
      // Not the directory the walk entered: never its listing, nor any
      // made below it.
      Abandon(std::move(made), true);
    }
  }
  WakeIfRoom();
  return listing;
}

void ReadAhead::Plan(int dir_fd, const WalkKey& key,
                     std::shared_ptr<const HostListing> listing,
                     dev_t root_device) {
  if (!WorthPlanning(key, *listing)) return;
  auto node = frees_->Own(std::make_unique<Node>());
  node->key = key;
  node->depth = static_cast<size_t>(std::count(key.begin(), key.end(), '\0'));
  node->listing = std::move(listing);
  node->root_device = root_device;
  BuildSlots(*node);
  if (node->slot_count == 0) return;
  node->directory = frees_->Own(std::make_unique<UniqueFd>(
      OpenWithDescriptors([&] { return fcntl(dir_fd, F_DUPFD_CLOEXEC, 0); })));
  if (!node->directory->valid()) return;
  // The levels the walk has left go; this one is entered below the rest.
  while (!levels_.empty() && !IsBelow(key, levels_.back().node->key)) {
    PopLevel();
  }
  levels_.push_back({node});
  AddPending(std::move(node));
}

}  // namespace plenzor::platform
