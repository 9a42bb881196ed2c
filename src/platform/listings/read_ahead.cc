#include "platform/listings/read_ahead.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/dos.h"
#include "platform/linux/directory_chain.h"
#include "platform/linux/quiet_threads.h"
#include "platform/listings/later_frees.h"
#include "platform/listings/read_ahead_variables.h"

namespace plenzor::platform {

namespace {

// Each directory planned or made holds its key and host path whole: past
// the host's longest path, the walk lists on its own, so that what is held
// ahead never grows with the depth.
bool WorthPlanning(const WalkKey& key, const HostListing& listing) {
  return listing.host_dir.size() < PATH_MAX && key.size() < PATH_MAX;
}

std::pair<uint64_t, uint64_t> Pair(const FileIdentity& identity) {
  return {identity.device, identity.inode};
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
  // Warm, the walk's own thread sets the pace and past eight workers more
  // only contend with it; cold, more readers keep more of the disk's
  // requests in flight (measured on 15 cores, 300,000 files in 25,000
  // directories: four workers 0.21 s warm, 0.78 s cold; eight 0.20 s and
  // 0.47 s; fifteen 0.26 s and 0.36 s).
  constexpr size_t kMostByDefault = 8;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count >= 1) return std::min(static_cast<size_t>(count), kMostByDefault);
  }
  return 1;
}

ReadAhead::ReadAhead(size_t workers, size_t window_bytes)
    : window_bytes_(window_bytes), stat_threads_(workers) {
  making_.reserve(workers);
  rlimit files{};
  const rlim_t limit =
      getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  most_made_ = std::max<size_t>(1, std::min<rlim_t>(256, limit / 8));
  // The workers take no signal: Ctrl-C and termination requests reach the
  // program's thread, which ends the run.
  workers_.reserve(workers);
  try {
    for (size_t i = 0; i < workers; ++i) {
      workers_.push_back(StartQuietThread([this] { Work(); }));
    }
  } catch (const std::system_error&) {
    // No more threads to be had: fewer workers (with none, the walk lists
    // every directory itself).
  } catch (...) {
    StopWorkers();  // out of memory: the walk's thread ends the run on it
    throw;
  }
}

ReadAhead::~ReadAhead() {
  StopWorkers();
  // What is still shared (the walk's last listing, its directories) is
  // freed by whoever lets go of it last.
  later_frees_->Close();
}

void ReadAhead::StopWorkers() {
  {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  workers_.clear();  // joins them
}

void ReadAhead::ThrowIfFailedLocked() const {
  if (failure_ != nullptr) std::rethrow_exception(failure_);
}

void ReadAhead::Plan(int dir_fd, const WalkKey& key, const HostListing& listing,
                     dev_t root_device) {
  if (!WorthPlanning(key, listing)) return;
  auto parent = later_frees_->Own(new UniqueFd(
      OpenWithDescriptors([&] { return fcntl(dir_fd, F_DUPFD_CLOEXEC, 0); })));
  if (!parent->valid()) return;
  Plans plans = PlansBelow(std::move(parent), key, listing, root_device);
  const size_t planned = plans.size();
  {
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    planned_.merge(plans);
  }
  WakeWorkers(planned);
}

void ReadAhead::WakeWorkers(size_t planned) {
  if (planned >= workers_.size()) {
    work_.notify_all();
  } else {
    for (size_t i = 0; i < planned; ++i) work_.notify_one();
  }
}

ReadAhead::Plans ReadAhead::PlansBelow(std::shared_ptr<const UniqueFd> parent,
                                       const WalkKey& key,
                                       const HostListing& listing,
                                       dev_t root_device) {
  Plans plans;
  if (!WorthPlanning(key, listing)) return plans;
  for (const HostEntry& entry : listing.entries) {
    if (entry.attribute != kAttrDirectory) continue;
    // In walk order already (the listing is sorted): each goes in last.
    plans.emplace_hint(
        plans.end(), ChildKey(key, entry.host_name()),
        Planned{parent, std::string(entry.host_name()),
                JoinHostPath(listing.host_dir, entry.host_name()),
                entry.identity, root_device});
  }
  return plans;
}

ReadAhead::Dropped ReadAhead::DropBefore(const WalkKey& key) {
  // Moved out whole, to be freed (and their directories closed) once the
  // lock is let go.
  Dropped dropped;
  while (!planned_.empty() && planned_.begin()->first < key) {
    dropped.planned.insert(planned_.extract(planned_.begin()));
  }
  while (!made_.empty() && made_.begin()->first < key) {
    made_bytes_ -= made_.begin()->second.bytes;
    dropped.made.insert(made_.extract(made_.begin()));
  }
  return dropped;
}

void ReadAhead::WaitWhileMaking(std::unique_lock<AdaptiveMutex>& lock,
                                const WalkKey& key) {
  ThrowIfFailedLocked();
  // A worker making it now is worth the wait; one that has not started is
  // not: the walk lists it itself, and plans below it itself.
  if (!MakingLocked(key)) return;
  walk_waiting_ = true;
  done_.wait(lock, [&] { return !MakingLocked(key); });
  walk_waiting_ = false;
  ThrowIfFailedLocked();  // the worker it waited for failed
}

bool ReadAhead::MakingLocked(const WalkKey& key) const {
  return std::find(making_.begin(), making_.end(), key) != making_.end();
}

bool ReadAhead::RoomMadeLocked() {
  // Workers held back by a full window are woken together once it is half
  // empty: a few wake-ups for many listings, and none while they only wait
  // for something to be planned.
  const bool wake = held_back_ &&
                    made_.size() + making_.size() <= most_made_ / 2 &&
                    made_bytes_ <= window_bytes_ / 2;
  if (wake) held_back_ = false;
  return wake;
}

std::shared_ptr<const UniqueFd> ReadAhead::Opened(
    const WalkKey& key, const FileIdentity& identity) {
  handed_ = {};
  Dropped dropped;
  std::unique_lock<AdaptiveMutex> lock(mutex_);
  dropped = DropBefore(key);
  WaitWhileMaking(lock, key);
  const auto made = made_.find(key);
  if (made == made_.end() || !made->second.searchable ||
      !(made->second.listing->identity == identity) ||
      forgotten_.count(Pair(identity)) != 0) {
    return nullptr;
  }
  // The walk takes its listing next: it is handed over now, whole, so that
  // Take needs no lock.
  made_bytes_ -= made->second.bytes;
  handed_ = made_.extract(made);
  const bool wake = RoomMadeLocked();
  lock.unlock();
  if (wake) work_.notify_all();
  return handed_.mapped().directory;
}

std::shared_ptr<const HostListing> ReadAhead::Take(
    const WalkKey& key, const FileIdentity& identity) {
  bool replaced = false;
  if (!handed_.empty() && handed_.key() == key) {
    const auto handed = std::move(handed_);
    handed_ = {};
    if (handed.mapped().listing->identity == identity) {
      return handed.mapped().listing;
    }
    replaced = true;
  }
  Dropped dropped;
  std::unique_lock<AdaptiveMutex> lock(mutex_);
  dropped = DropBefore(key);
  WaitWhileMaking(lock, key);
  std::shared_ptr<const HostListing> listing;
  if (const auto made = made_.find(key); made != made_.end()) {
    if (made->second.listing->identity == identity &&
        forgotten_.count(Pair(identity)) == 0) {
      listing = made->second.listing;
    } else {
      replaced = true;
    }
    made_bytes_ -= made->second.bytes;
    dropped.made.insert(made_.extract(made));
  }
  if (replaced) {
    // Not the directory the walk entered: never its listing. Nor is
    // anything planned below it.
    for (auto p = planned_.upper_bound(key);
         p != planned_.end() && IsBelow(p->first, key);) {
      auto next = std::next(p);
      dropped.planned.insert(planned_.extract(p));
      p = next;
    }
  }
  if (const auto plan = planned_.find(key); plan != planned_.end()) {
    dropped.planned.insert(planned_.extract(plan));
  }
  const bool wake = RoomMadeLocked();
  lock.unlock();
  if (wake) work_.notify_all();
  return listing;
}

void ReadAhead::Forget(const FileIdentity& identity) {
  if (!handed_.empty() && handed_.mapped().listing->identity == identity) {
    handed_ = {};
  }
  std::lock_guard<AdaptiveMutex> lock(mutex_);
  forgotten_.insert(Pair(identity));
}

void ReadAhead::ListPlanned(const WalkKey& key, Planned& plan,
                            std::map<WalkKey, Made>& made, Plans& plans) {
  // Opened for reading, and read through that one descriptor: it is the
  // parent of what is planned below it, and the walk's way in.
  later_frees_->FreeAll();
  std::shared_ptr<const HostListing> listing;
  const std::shared_ptr<const UniqueFd> directory = later_frees_->Own(
      new UniqueFd(openat(plan.parent->get(), plan.host_name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
  struct stat st;
  if (directory->valid() && fstat(directory->get(), &st) == 0 &&
      IdentityOf(st) == plan.identity) {
    auto made = std::make_unique<HostListing>();
    made->host_dir = std::move(plan.host_path);
    ListOwnDirectory(directory->get(), st, plan.root_device, stat_threads_,
                     *made);
    if (made->error == 0) listing = later_frees_->Own(made.release());
  }
  plan.parent.reset();

  // Everything that goes into the maps is made here, so that with the
  // lock held nodes are only linked in.
  if (listing != nullptr) {
    const size_t bytes = listing->Bytes();
    // The walk enters it through this descriptor: the same check as its
    // own (CanEnter), made here.
    const bool searchable = CanEnter({directory->get(), {}, {}, false});
    plans = PlansBelow(directory, key, *listing, plan.root_device);
    made.emplace(key, Made{std::move(listing), bytes, directory, searchable});
  }
}

void ReadAhead::Work() {
  for (;;) {
    WalkKey key;
    Planned plan;
    {
      std::unique_lock<AdaptiveMutex> lock(mutex_);
      work_.wait(lock, [&] {
        if (stop_) return true;
        if (planned_.empty()) return false;
        if (made_bytes_ < window_bytes_ &&
            made_.size() + making_.size() < most_made_) {
          return true;
        }
        held_back_ = true;
        return false;
      });
      if (stop_) return;
      auto first = planned_.begin();
      auto node = planned_.extract(first);
      key = std::move(node.key());
      plan = std::move(node.mapped());
      making_.push_back(key);
    }

    Plans plans;
    std::map<WalkKey, Made> made;
    try {
      ListPlanned(key, plan, made, plans);
    } catch (...) {
      // Out of memory, or anything else: the walk's thread ends the run on
      // it. Every worker stops, and the walk waits for none.
      {
        std::lock_guard<AdaptiveMutex> lock(mutex_);
        std::erase(making_, std::string_view(key));
        if (failure_ == nullptr) failure_ = std::current_exception();
        stop_ = true;
      }
      done_.notify_all();
      work_.notify_all();
      return;
    }
    const size_t planned = plans.size();
    bool walk_waiting = false;
    {
      std::lock_guard<AdaptiveMutex> lock(mutex_);
      std::erase(making_, std::string_view(key));
      walk_waiting = walk_waiting_;
      if (!made.empty()) {
        const size_t bytes = made.begin()->second.bytes;
        made_.merge(made);
        if (made.empty()) made_bytes_ += bytes;  // not there already
        planned_.merge(plans);
      }
    }
    if (walk_waiting) done_.notify_all();
    // This worker goes on itself: wake others for the rest.
    if (planned > 1) WakeWorkers(planned - 1);
  }
}

}  // namespace plenzor::platform
