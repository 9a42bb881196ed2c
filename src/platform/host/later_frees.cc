/*
 * Last owners hand their objects to a mutex-guarded bin, which FreeAll empties and Close shuts for
 * good.
 */
#include "platform/host/later_frees.h"

#include <utility>

namespace plenzor::platform {

std::shared_ptr<const HostListing> LaterFrees::Own(HostListing* object) {
  // The deleter holds a reference to the bin, so the bin outlives each object it gave out. The bin
  // must itself already be owned by a shared_ptr, or shared_from_this throws.
  return std::shared_ptr<const HostListing>(
      object, Deleter<HostListing>{shared_from_this()});
}

std::shared_ptr<const UniqueFd> LaterFrees::Own(UniqueFd* object) {
  return std::shared_ptr<const UniqueFd>(object,
                                         Deleter<UniqueFd>{shared_from_this()});
}

void LaterFrees::Put(HostListing* object) {
  std::unique_ptr<HostListing> owned(object);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) listings_.push_back(std::move(owned));
  // Once closed, owned goes here, and the lock with it.
}

void LaterFrees::Put(UniqueFd* object) {
  std::unique_ptr<UniqueFd> owned(object);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) descriptors_.push_back(std::move(owned));
  // Once closed, owned goes here, and the lock with it.
}

void LaterFrees::FreeAll() {
  // Declared outside the locked block, so the frees run after the mutex is released and hold up no
  // Put.
  std::vector<std::unique_ptr<HostListing>> listings;
  std::vector<std::unique_ptr<UniqueFd>> descriptors;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listings_.empty() && descriptors_.empty()) return;
    listings.swap(listings_);
    descriptors.swap(descriptors_);
  }
}

void LaterFrees::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before FreeAll: a Put that came earlier is swept there, a later one frees its own
    // object, and nothing is stranded.
    closed_ = true;
  }
  FreeAll();
}

}  // namespace plenzor::platform
