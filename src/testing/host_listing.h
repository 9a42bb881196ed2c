// A listing of a host directory named by its path, for tests that make the
// directory themselves: the program lists only through descriptors it
// reached a directory by (DirectoryListings, ListHostDirectory).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/linux/unique_fd.h"
#include "platform/listings/directory_listings.h"

namespace plenzor::testing {

// Opened without O_DIRECTORY, so that a path naming no directory is refused
// by ListHostDirectory itself; a path that cannot be opened gives a listing
// with the errno of the open.
inline std::shared_ptr<const platform::HostListing> ListHostPath(
    const std::string& host_dir, dev_t root_device) {
  const platform::UniqueFd fd(open(host_dir.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) {
    auto failed = std::make_shared<platform::HostListing>();
    failed->host_dir = host_dir;
    failed->error = errno;
    return failed;
  }
  return platform::ListHostDirectory(fd.get(), host_dir, root_device);
}

}  // namespace plenzor::testing
