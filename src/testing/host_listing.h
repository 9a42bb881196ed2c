// Listings of host directories for tests that make the directories
// themselves: one named by its path (the program lists only through
// descriptors it reached a directory by: DirectoryListings,
// ListHostDirectory), and what tests read off one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/directory_listing.h"
#include "platform/linux/unique_fd.h"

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

// The device of a path, as a listing's root_device wants it.
inline dev_t DeviceOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_dev;
}

// A listing's host names, in its order.
inline std::vector<std::string> HostNames(
    const platform::HostListing& listing) {
  std::vector<std::string> names;
  for (const platform::HostEntry& entry : listing.entries) {
    names.emplace_back(entry.host_name());
  }
  return names;
}

}  // namespace plenzor::testing
