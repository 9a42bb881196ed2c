// Directories reached by their walk keys, for listings another machine of
// a job asks for: the key's root as the administrator gave it, then each
// name from its parent's descriptor without following a link, and only the
// directory that has the inode asked for, is no mount root and holds none,
// is listed. The directories reached last stay open, so that the next key
// below them costs one open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "platform/linux/directory_listing.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/walk_key.h"

namespace plenzor::platform {

class KeyedDirectories {
 public:
  // kept: how many directories stay open for the keys that follow.
  explicit KeyedDirectories(size_t kept = 256) : kept_(kept) {}

  // The listing of the directory at key (below a drive root) when it is a
  // directory on its root's device with this inode; nullptr when it cannot
  // be reached, is another, cannot be read, or when it or any of its
  // entries is the root of a mount (which the asker may not have).
  // root_device: the device of the key's root here. Safe to call from many
  // threads at once.
  std::shared_ptr<const HostListing> List(const WalkKey& key, uint64_t inode,
                                          size_t stat_threads,
                                          uint64_t& root_device);

 private:
  // The directory at key, opened from the nearest one kept above it.
  std::shared_ptr<const UniqueFd> Reach(const WalkKey& key) EXCLUDES(mutex_);
  std::shared_ptr<const UniqueFd> KeptAt(const WalkKey& key) EXCLUDES(mutex_);
  void Keep(const WalkKey& key, std::shared_ptr<const UniqueFd> fd)
      EXCLUDES(mutex_);
  // The device of the drive root at this path here, found once.
  bool RootDevice(const std::string& root, uint64_t& device) EXCLUDES(mutex_);

  const size_t kept_;
  Mutex mutex_;
  // Most recently used first.
  std::list<std::pair<WalkKey, std::shared_ptr<const UniqueFd>>> recent_
      GUARDED_BY(mutex_);
  std::unordered_map<WalkKey, decltype(recent_)::iterator> by_key_
      GUARDED_BY(mutex_);
  std::unordered_map<std::string, uint64_t> root_devices_ GUARDED_BY(mutex_);
};

}  // namespace plenzor::platform
