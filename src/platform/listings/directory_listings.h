// DirectoryListings is the one owner of the listings of host directories:
// the DOS directory search and the emulated file server both ask it, so a
// directory that the walk visits is listed once for both.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/directory_chain.h"
#include "platform/linux/directory_listing.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/walk_key.h"

namespace plenzor::platform {

class ReadAhead;
class RemoteLister;

// Where the DOS search and the file server get their listings. The walk
// searches a directory with the DOS search and then scans its files with
// the server, so the last listing made is kept for the server's scan.
class DirectoryListings : public OpenedAhead {
 public:
  // read_ahead_workers > 1 lists ahead of the walk on that many threads
  // (ReadAhead), started and planning from the first walk listing with
  // two sub-directories (see ReadsAhead), and on up to
  // most_workers while the listings wait on the disk; window_bytes bounds
  // the listings made ahead and not yet taken.
  // remote: other machines that list for the workers (see RemoteLister).
  explicit DirectoryListings(size_t read_ahead_workers = 1,
                             size_t window_bytes = 4 << 20,
                             size_t most_workers = 0,
                             RemoteLister* remote = nullptr);
  ~DirectoryListings() override;

  // A new listing of the directory open as dir_fd, kept for the next Shared
  // of the same directory when it could be read.
  std::shared_ptr<const HostListing> Fresh(int dir_fd,
                                           const std::string& host_dir,
                                           dev_t root_device);
  // The same for the walk's listing of the directory at key (its position in
  // the walk) with this identity: made ahead by a worker when one did. A
  // directory no longer below its drive's root once it was listed gives a
  // listing with error ESTALE: nothing off the drive is counted.
  // The directory is the one the chain resolved last.
  std::shared_ptr<const HostListing> ForWalk(int dir_fd,
                                             const std::string& host_dir,
                                             dev_t root_device,
                                             DirectoryChain& chain,
                                             const FileIdentity& identity);
  // The directory at key as a worker opened it to list it ahead, if one
  // did and it is the one with this identity.
  std::shared_ptr<const UniqueFd> Opened(const WalkKey& key,
                                         const FileIdentity& identity,
                                         bool& searchable) override;
  // The directory changed under the run: nothing listed ahead of it is
  // given out.
  void Forget(const FileIdentity& identity);
  // The kept listing of host_dir when it is a listing of this very
  // directory (same identity), or else a new one (kept as Fresh keeps it).
  // A kept listing of host_dir whose directory was replaced since gives a
  // listing with error ESTALE: the path no longer names what was listed.
  std::shared_ptr<const HostListing> Shared(int dir_fd,
                                            const std::string& host_dir,
                                            const FileIdentity& identity,
                                            dev_t root_device);
  // The scan of a listing is over: it is no longer kept (when it is the
  // one kept).
  void Release(const HostListing& listing);

  // A listing made elsewhere, kept as Fresh keeps its own; and the listing
  // kept for host_dir, if any.
  void Keep(std::shared_ptr<const HostListing> listing);
  std::shared_ptr<const HostListing> Kept(const std::string& host_dir) const;
  // The same for a host_dir whose first start_size bytes are the host path
  // of the directory at start on a walk's chain, as that chain held it
  // there: while it still does, and the kept listing's directory is held
  // by that chain too, only the rest of host_dir is compared (a deep
  // chain's paths are tens of kilobytes).
  std::shared_ptr<const HostListing> Kept(const std::string& host_dir,
                                          const ChainPlace& start,
                                          size_t start_size) const;

 private:
  friend class DirectoryListingsPeer;  // src/testing: what a test may see

  // The listing the walk made of the directory the chain resolved last, if
  // that directory is still on its drive after it was read; else a listing
  // with the error of the check (ESTALE: moved off the drive).
  std::shared_ptr<const HostListing> OnTheDrive(
      DirectoryChain& chain, std::shared_ptr<const HostListing> listing);
  // Fresh for the directory the chain resolved last (open as dir_fd),
  // read through the chain's own descriptor when nothing has read it yet.
  // Such a listing read well has no host_dir of its own (a deep chain's is
  // tens of kilobytes a level): the chain gives it while it holds the
  // directory (kept_at_); a listing planned from gets its copy then.
  std::shared_ptr<HostListing> FreshForWalk(DirectoryChain& chain, int dir_fd,
                                            const std::string& host_dir,
                                            dev_t root_device);
  // The host path of the kept listing: its own, or else its chain's.
  bool KeptPath(std::string_view& path) const;

  std::shared_ptr<const HostListing> kept_;
  ChainPlace kept_at_;  // where a chain holds kept_'s directory, if it does
  const size_t read_ahead_workers_;
  const size_t window_bytes_;
  const size_t most_workers_;
  RemoteLister* const remote_;
  std::unique_ptr<ReadAhead> read_ahead_;
  bool branched_ = false;                // ReadsAhead
  std::vector<FileIdentity> forgotten_;  // for a read-ahead started later
};

}  // namespace plenzor::platform
