// Listings made on other machines of a job: the read-ahead's workers ask
// for a directory's listing there instead of reading it themselves, and
// take it only when it is a listing of the very directory they opened.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/program_error.h"
#include "platform/linux/directory_listing.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/walk_key.h"

namespace plenzor::platform {

// A machine of the job failed or went away: what says which, and why.
// The run ends on it.
class ListerFailed : public ProgramError {
 public:
  explicit ListerFailed(std::string why)
      : ProgramError("a machine of the job failed"), why_(std::move(why)) {}
  const char* what() const noexcept override { return why_.c_str(); }

 private:
  std::string why_;
};

class RemoteLister {
 public:
  virtual ~RemoteLister() = default;
  // The listing of the directory at key, with this identity on a volume
  // whose root is on root_device, made elsewhere and known here as
  // host_dir; nullptr when the caller lists it itself (no other machine
  // free, or none could list it). dir_fd: the directory as the caller
  // opened it (O_PATH will do), to be listed here too when a listing made
  // elsewhere is checked. Called from many threads at once; waits for the
  // answer. Throws when a machine of the job failed.
  virtual std::unique_ptr<HostListing> List(const WalkKey& key,
                                            const FileIdentity& identity,
                                            dev_t root_device,
                                            const std::string& host_dir,
                                            int dir_fd) = 0;
  // How many listings may be asked for at once: the workers to add.
  virtual size_t Capacity() const = 0;
};

}  // namespace plenzor::platform
