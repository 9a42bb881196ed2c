// Listings and descriptors that the read-ahead's workers made are freed and
// closed by the workers again, whoever lets go of them last: the walk's
// thread, which sets the pace of a run, does none of that work, and the
// memory goes back to the allocator of the thread that took it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/host/directory_listing.h"
#include "platform/host/unique_fd.h"

namespace plenzor::platform {

class LaterFrees : public std::enable_shared_from_this<LaterFrees> {
 public:
  // Shared owners of object; when the last goes, object waits here for
  // FreeAll (or is freed at once once the bin is closed).
  std::shared_ptr<const HostListing> Own(HostListing* object);
  std::shared_ptr<const UniqueFd> Own(UniqueFd* object);

  // Frees and closes everything handed in so far.
  void FreeAll();
  // From now on, what is let go of is freed at once; and everything waiting
  // is freed now.
  void Close();

 private:
  template <typename T>
  struct Deleter {
    std::shared_ptr<LaterFrees> bin;
    void operator()(T* object) const { bin->Put(object); }
  };
  void Put(HostListing* object);
  void Put(UniqueFd* object);

  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::unique_ptr<HostListing>> listings_;
  std::vector<std::unique_ptr<UniqueFd>> descriptors_;
};

}  // namespace plenzor::platform
