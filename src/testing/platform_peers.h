// What a test may see of the platform's objects that their answers do not
// show: read through friends, so that no production function is there for
// tests only.
#pragma once

#include <cstdint>

#include "platform/linux/directory_chain.h"
#include "platform/listings/directory_listings.h"

namespace plenzor::platform {

class DirectoryChainPeer {
 public:
  // Whether the chain holds every level it is in for below the root (none
  // is unsure since a move it was told of), so that its next check climbs
  // nothing.
  static bool Sure(const DirectoryChain& chain) {
    return chain.first_unsure_ == SIZE_MAX;
  }
};

class DirectoryListingsPeer {
 public:
  // Whether workers were started to list ahead of the walk: from the walk's
  // first listing with two sub-directories on (a walk down one chain never
  // has them, nor their threads).
  static bool ReadsAhead(const DirectoryListings& listings) {
    return listings.read_ahead_ != nullptr;
  }
};

}  // namespace plenzor::platform
