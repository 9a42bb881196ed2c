#include "platform/listings/directory_listings.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/linux/directory_chain.h"
#include "platform/linux/host_errors.h"
#include "platform/listings/read_ahead.h"

namespace plenzor::platform {

namespace {

// Workers hold directories open; under a tight limit on open files (ulimit
// -n), the walk's own descriptors come first and nothing is read ahead.
bool EnoughDescriptorsToReadAhead() {
  // Asked once per process. A limit of 64 is enough and 63 is not; if the limit can't be read, it
  // counts as enough.
  static const bool enough = [] {
    rlimit files{};
    return getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= 64;
  }();
  return enough;
}

}  // namespace

DirectoryListings::DirectoryListings(size_t read_ahead_workers,
                                     size_t window_bytes, size_t most_workers,
                                     RemoteLister* remote)
    : read_ahead_workers_(read_ahead_workers),
      window_bytes_(window_bytes),
      most_workers_(most_workers),
      remote_(remote) {}

// Defined here because the unique_ptr needs the complete ReadAhead type to delete it, and the
// header only declares it.
DirectoryListings::~DirectoryListings() = default;

std::shared_ptr<const HostListing> DirectoryListings::ForWalk(
    int dir_fd, const std::string& host_dir, dev_t root_device,
    DirectoryChain& chain, const FileIdentity& identity) {
  if (read_ahead_workers_ <= 1 || !EnoughDescriptorsToReadAhead()) {
    return OnTheDrive(chain,
                      FreshForWalk(chain, dir_fd, host_dir, root_device));
  }
  const WalkKey& key = chain.KeyOfLast();
  if (!branched_) {
    // Down one chain each level is listed only after the one above it: the
    // workers could but hand each over, at a wake-up a level. They start at
    // the first listing where two sub-directories could be listed at once,
    // and not before: a run down one chain makes no thread for them.
    auto fresh = FreshForWalk(chain, dir_fd, host_dir, root_device);
    auto listing = OnTheDrive(chain, fresh);
    if (listing->error != 0 || listing->SubDirectories().size() < 2) {
      return listing;
    }
    read_ahead_ = std::make_unique<ReadAhead>(
        read_ahead_workers_, window_bytes_, most_workers_, remote_);
    for (const FileIdentity& gone : forgotten_) read_ahead_->Forget(gone);
    branched_ = true;
    // The workers name what they list by their parent's path. (Nothing
    // has read this listing on another thread yet.)
    if (fresh->host_dir.empty()) fresh->host_dir = host_dir;
    read_ahead_->Plan(dir_fd, key, listing, root_device);
    return listing;
  }
  if (auto made = read_ahead_->Take(key, identity)) {
    Keep(made);
    // Deep, its worker left the check to the chain, which watches for
    // moves there and climbs no level while none moved.
    if (chain.depth() >= DirectoryChain::kClimbed) {
      return OnTheDrive(chain, std::move(made));
    }
    return made;
  }
  auto fresh = FreshForWalk(chain, dir_fd, host_dir, root_device);
  auto listing = OnTheDrive(chain, fresh);
  if (listing->error == 0) {
    if (fresh->host_dir.empty()) fresh->host_dir = host_dir;
    read_ahead_->Plan(dir_fd, key, listing, root_device);
  }
  return listing;
}

std::shared_ptr<const HostListing> DirectoryListings::OnTheDrive(
    DirectoryChain& chain, std::shared_ptr<const HostListing> listing) {
  if (listing->error != 0) return listing;
  int error = chain.BelowRoot();
  if (OutOfDescriptors(error)) {
    DirectoryChain::LetGoEverywhere();
    error = chain.BelowRoot();
  }
  if (error == 0) return listing;
  Release(*listing);
  auto refused = std::make_shared<HostListing>();
  // BelowRoot keeps the directory it checks (the deepest, held): the
  // chain's path is still the listing's.
  refused->host_dir =
      listing->host_dir.empty() ? chain.HostPathOfLast() : listing->host_dir;
  refused->identity = listing->identity;
  refused->error = error;
  return refused;
}

std::shared_ptr<const UniqueFd> DirectoryListings::Opened(
    const WalkKey& key, const FileIdentity& identity, bool& searchable) {
  searchable = false;
  if (read_ahead_ == nullptr) return nullptr;
  return read_ahead_->Opened(key, identity, &searchable);
}

void DirectoryListings::Forget(const FileIdentity& identity) {
  if (read_ahead_ != nullptr) read_ahead_->Forget(identity);
  // Recorded in either case, though the list is read only when ForWalk creates the read-ahead.
  forgotten_.push_back(identity);
}

std::shared_ptr<const HostListing> DirectoryListings::Fresh(
    int dir_fd, const std::string& host_dir, dev_t root_device) {
  auto listing =
      ListHostDirectory(dir_fd, host_dir, root_device, read_ahead_workers_);
  // A failed listing goes back to the caller with its error, but the slot still holds the one
  // before it.
  if (listing->error == 0) Keep(listing);
  return listing;
}

std::shared_ptr<HostListing> DirectoryListings::FreshForWalk(
    DirectoryChain& chain, int dir_fd, const std::string& host_dir,
    dev_t root_device) {
  int fd = -1;
  struct stat own;
  if (!chain.TakeUnreadLast(fd, own) || fd != dir_fd) {
    // (Made here, so no other thread has it yet.)
    return std::const_pointer_cast<HostListing>(
        Fresh(dir_fd, host_dir, root_device));
  }
  // Read through the chain's own descriptor, opened for reading and
  // fstat'ed as the chain reached it: no open, fstat and close of its own.
  auto listing = std::make_shared<HostListing>();
  ListOwnDirectory(fd, own, root_device, read_ahead_workers_, *listing);
  if (listing->error != 0) {
    listing->host_dir = host_dir;  // for the message that says so
    return listing;
  }
  Keep(listing);
  kept_at_ = chain.PlaceOfLast();
  return listing;
}

std::shared_ptr<const HostListing> DirectoryListings::Shared(
    int dir_fd, const std::string& host_dir, const FileIdentity& identity,
    dev_t root_device) {
  if (auto kept = Kept(host_dir)) {
    if (kept->identity == identity) return kept;
    // The ESTALE listing is not kept: the old one stays in the slot until Release or the next
    // Keep, so asking again gives ESTALE again.
    auto replaced = std::make_shared<HostListing>();
    replaced->host_dir = host_dir;
    replaced->error = ESTALE;
    return replaced;
  }
  return Fresh(dir_fd, host_dir, root_device);
}

void DirectoryListings::Keep(std::shared_ptr<const HostListing> listing) {
  kept_ = std::move(listing);
  kept_at_ = {};
}

bool DirectoryListings::KeptPath(std::string_view& path) const {
  if (kept_ == nullptr) return false;
  if (!kept_->host_dir.empty()) {
    path = kept_->host_dir;
    return true;
  }
  // Its chain no longer holding the directory, nothing tells its path: it
  // is no longer found by one.
  return DirectoryChain::HostPathAt(kept_at_, path);
}

std::shared_ptr<const HostListing> DirectoryListings::Kept(
    const std::string& host_dir) const {
  std::string_view kept_path;
  if (KeptPath(kept_path) && kept_path == host_dir) return kept_;
  return nullptr;
}

std::shared_ptr<const HostListing> DirectoryListings::Kept(
    const std::string& host_dir, const ChainPlace& start,
    size_t start_size) const {
  std::string_view kept_path;
  std::string_view start_path;
  if (kept_ == nullptr || !kept_->host_dir.empty() ||
      kept_at_.chain == nullptr || kept_at_.chain != start.chain ||
      !DirectoryChain::HostPathAt(start, start_path) ||
      start_path.size() != start_size || start_size > host_dir.size()) {
    return Kept(host_dir);
  }
  // Both paths begin as the same chain's text, start's the same as
  // host_dir's beginning (its step, and every one above it, unchanged):
  // the two are the same when what follows is.
  if (!KeptPath(kept_path) || kept_path.size() != host_dir.size() ||
      kept_path.substr(start_size) !=
          std::string_view(host_dir).substr(start_size)) {
    return nullptr;
  }
  return kept_;
}

void DirectoryListings::Release(const HostListing& listing) {
  // The very listing, not one of the same path: no compare of a deep path.
  if (kept_.get() == &listing) {
    kept_.reset();
    kept_at_ = {};
  }
}

}  // namespace plenzor::platform
