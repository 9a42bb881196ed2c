// Listings and descriptors that the read-ahead's workers made are freed and
// closed by the workers again, whoever lets go of them last: the walk's
// thread, which sets the pace of a run, does none of that work, takes no
// lock for it, and the memory goes back to the allocator of the thread that
// took it.
#pragma once

#include <atomic>
#include <memory>

#include "platform/linux/directory_listing.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

class LaterFrees : public std::enable_shared_from_this<LaterFrees> {
 public:
  ~LaterFrees();

  // Shared owners of object; when the last goes, object waits here for
  // FreeAll (or is freed at once once the bin is closed). Out of memory,
  // object is freed and std::bad_alloc thrown.
  std::shared_ptr<const HostListing> Own(HostListing* object);
  std::shared_ptr<const UniqueFd> Own(UniqueFd* object);

  // Frees and closes everything let go of so far.
  void FreeAll();
  // From now on, what is let go of is freed at once; and everything waiting
  // is freed now.
  void Close();

 private:
  // One object waiting, in a list pushed without a lock and taken whole.
  struct Waiting {
    Waiting* next = nullptr;
    std::unique_ptr<HostListing> listing;
    std::unique_ptr<UniqueFd> descriptor;
  };
  struct Deleter {
    std::shared_ptr<LaterFrees> bin;
    Waiting* waiting;  // made with the object, so that letting go allocates
                       // nothing
    void operator()(const void*) const { bin->Put(waiting); }
  };
  void Put(Waiting* waiting);
  static void FreeList(Waiting* list);

  std::atomic<Waiting*> waiting_{nullptr};
  std::atomic<bool> closed_{false};
};

}  // namespace plenzor::platform
