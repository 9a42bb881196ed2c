// Lists directories ahead of the walk on worker threads, in the walk's own
// order, so that the program's thread finds each listing made when it gets
// there. The walk goes depth first in pre-order, sub-directories in byte
// order of their names; a directory's place in that order is its walk key,
// the host names from the drive root down to it, and workers always take the
// earliest directory planned. Each directory is opened relative to its
// parent's descriptor without following a link, and only when it is the
// directory (device and inode) its parent's listing saw. Finished listings
// not yet taken are bounded in bytes; the ones the walk has gone past are
// dropped. Nothing the program sees depends on timing: a listing is the
// same whoever makes it, and one the walk needs that no worker has started
// is made by the walk itself. What a worker throws (out of memory) stops
// the workers and is thrown to the walk at its next call.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/directory_listing.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/walk_key.h"
#include "platform/listings/adaptive_mutex.h"
#include "platform/listings/later_frees.h"

namespace plenzor::platform {

class ReadAhead {
 public:
  // workers >= 1; window: the bytes finished listings may hold at once.
  ReadAhead(size_t workers, size_t window_bytes);
  ~ReadAhead();  // stops the workers and joins them
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The walk has the listing of the directory open as dir_fd, at key: plan
  // its plain sub-directories (attribute 10h exactly), the ones the walk
  // will enter.
  void Plan(int dir_fd, const WalkKey& key, const HostListing& listing,
            dev_t root_device);

  // The listing of the directory at key with this identity, when a worker
  // made it (waiting only for a worker already making it); nullptr when the
  // walk must list it itself. Everything planned before key is dropped: the
  // walk has gone past it. Throws what a worker threw, once one has.
  std::shared_ptr<const HostListing> Take(const WalkKey& key,
                                          const FileIdentity& identity);

  // The directory at key as a worker opened it to list it, when it made
  // that listing of the directory with this identity and found it
  // searchable; waits only for a worker already making it. Everything
  // planned before key is dropped, as Take drops it; throws as Take does.
  std::shared_ptr<const UniqueFd> Opened(const WalkKey& key,
                                         const FileIdentity& identity);

  // The directory changed under the run (the report file was made in it):
  // no listing of it made before is given out.
  void Forget(const FileIdentity& identity);

  // The number of workers for this process: PLENZOR_THREADS when set (1
  // turns listing ahead off), else the CPUs it may run on, at most eight.
  static size_t WorkersFromEnvironment();
  // The window: PLENZOR_READ_AHEAD_BYTES when set, else 4 MiB.
  static size_t WindowFromEnvironment();

 private:
  struct Planned {
    std::shared_ptr<const UniqueFd> parent;  // the parent's descriptor
    std::string host_name;
    std::string host_path;
    FileIdentity identity;  // what the parent's listing saw
    dev_t root_device = 0;
  };
  struct Made {
    std::shared_ptr<const HostListing> listing;
    size_t bytes = 0;
    std::shared_ptr<const UniqueFd> directory;  // as it was listed
    bool searchable = false;
  };
  // What the walk has gone past, freed once the lock is let go.
  struct Dropped {
    std::map<WalkKey, Planned> planned;
    std::map<WalkKey, Made> made;
  };

  using Plans = std::map<WalkKey, Planned>;

  void Work();
  // A worker's listing of the directory at key, and the plans below it;
  // nothing when it is not the directory planned or cannot be read.
  void ListPlanned(const WalkKey& key, Planned& plan,
                   std::map<WalkKey, Made>& made, Plans& plans);
  // With the lock held: a worker's failure, thrown on the walk's thread.
  void ThrowIfFailedLocked() const;
  void StopWorkers();
  // The plans for listing's sub-directories below key, made without the
  // lock, to be merged into planned_ with it held.
  static Plans PlansBelow(std::shared_ptr<const UniqueFd> parent,
                          const WalkKey& key, const HostListing& listing,
                          dev_t root_device);
  void WakeWorkers(size_t planned);
  Dropped DropBefore(const WalkKey& key);
  // With the lock held: whether a worker is listing key now; whether
  // workers held back by a full window are to be woken now.
  bool MakingLocked(const WalkKey& key) const;
  bool RoomMadeLocked();
  void WaitWhileMaking(std::unique_lock<AdaptiveMutex>& lock,
                       const WalkKey& key);

  const size_t window_bytes_;
  // Threads a huge directory's statx calls are shared among.
  const size_t stat_threads_;
  // Each finished listing with sub-directories still to make holds its
  // directory open: few enough that the program's thread never runs out
  // of descriptors for its own.
  size_t most_made_ = 0;
  AdaptiveMutex mutex_;
  std::condition_variable_any work_;  // workers: something planned, or room
  std::condition_variable_any done_;  // the walk: a listing it waits for
  bool stop_ = false;
  std::map<WalkKey, Planned> planned_;
  // The keys being listed now, one per busy worker (each worker's own key,
  // viewed while it lists).
  std::vector<std::string_view> making_;
  std::map<WalkKey, Made> made_;
  // The walk's own: the listing Opened took out of made_ for the Take that
  // follows. (Plan, Take, Opened and Forget are the walk's calls, all from
  // its one thread.)
  std::map<WalkKey, Made>::node_type handed_;
  size_t made_bytes_ = 0;
  bool held_back_ = false;     // a worker waits for room in the window
  bool walk_waiting_ = false;  // the walk waits for a listing being made
  std::set<std::pair<uint64_t, uint64_t>> forgotten_;
  // What the first worker to fail threw; every worker stops then.
  std::exception_ptr failure_;
  std::vector<std::jthread> workers_;
  // Where what the workers made goes when the walk is done with it.
  const std::shared_ptr<LaterFrees> later_frees_ =
      std::make_shared<LaterFrees>();
};

}  // namespace plenzor::platform
