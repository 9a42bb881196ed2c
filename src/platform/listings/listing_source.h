// Where the walk's listings can come from besides the walk itself: one
// directory listing at a time, in the walk's order. ReadAhead is the one
// here (worker threads on this machine); a source on other machines could
// plug in behind the same calls.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/directory_listing.h"
#include "platform/linux/walk_key.h"

namespace plenzor::platform {

class ListingSource {
 public:
  virtual ~ListingSource() = default;

  // The listing of the directory at key (its place in the walk: the host
  // names from the drive root) with this identity, when the source made
  // it; nullptr when the walk must list it itself.
  virtual std::shared_ptr<const HostListing> Take(
      const WalkKey& key, const FileIdentity& identity) = 0;

  // The directory at key with this identity as the source opened it to
  // list it (from its parent's descriptor, never through a link), when it
  // did and found it searchable; nullptr when the walk must open it itself.
  virtual std::shared_ptr<const UniqueFd> Opened(
      const WalkKey& key, const FileIdentity& identity) = 0;

  // The walk listed the directory open as dir_fd, at key, itself: what
  // lies below it is the source's to list ahead.
  virtual void Plan(int dir_fd, const WalkKey& key, const HostListing& listing,
                    dev_t root_device) = 0;

  // The directory changed under the run: no listing of it made before may
  // be given out.
  virtual void Forget(const FileIdentity& identity) = 0;
};

}  // namespace plenzor::platform
