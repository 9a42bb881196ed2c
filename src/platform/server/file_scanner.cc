#include "platform/server/file_scanner.h"

#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_path.h"
#include "platform/linux/directory_chain.h"
#include "platform/linux/file_identity.h"
#include "platform/netware_shell.h"
#include "platform/server/directory_handles.h"

namespace plenzor::platform {

CompletionCode ListingErrorCode(int error) {
  switch (error) {
    case 0:
      return CompletionCode::kSuccess;
    case ENOENT:
    case ENOTDIR:
    case ESTALE:  // no longer the directory the walk listed
      return CompletionCode::kInvalidPath;
    case EACCES:
    case EPERM:
      return CompletionCode::kAccessDenied;
    default:
      return CompletionCode::kDirectoryIoError;
  }
}

FileScanner::FileScanner(const DriveMap& drives, DirectoryHandles& handles,
                         DirectoryListings& listings)
    : drives_(drives),
      listings_(listings),
      handles_(handles),
      volume_devices_(drives.volumes().size()) {}

ScanStep FileScanner::NextElsewhere(const FileScanRequest& request) {
  if (request.sequence == 0xFFFF || !SameScan(request)) {
    const CompletionCode code = Open(request);
    if (code != CompletionCode::kSuccess) return {code};
  }
  // A number from elsewhere: the first position that gives it.
  return StepFrom(request.sequence == 0xFFFF ? 0 : size_t{request.sequence} + 1,
                  request.search_attributes);
}

ScanStep FileScanner::EndOfScan() {
  listings_.Release(*cursor_.listing);
  Close();
  return {CompletionCode::kNoMoreEntries};
}

ScanStep FileScanner::UnreadEntry(const HostEntry& entry) const {
  return {.code = ListingErrorCode(entry.stat_error()),
          .sequence = cursor_.last_sequence,
          .entry_unread = true};
}

void FileScanner::Close() {
  scanning_ = false;
  cursor_.listing.reset();  // the listing's memory goes with its scan
}

CompletionCode FileScanner::Open(const FileScanRequest& request) {
  Close();
  // The DOS search has usually just listed this directory for the walk,
  // reached by handle: that listing, found by its path, is the directory
  // itself, and nothing needs to be opened again.
  ServerDirectory target;
  // The last scan's pattern lends its room; the host path is the handles'
  // own, not copied (a deep chain's is tens of kilobytes).
  target.pattern.swap(cursor_.pattern);
  std::shared_ptr<const HostListing> listing;
  if (const std::string* host_path =
          handles_.HostPathOf(request.handle, request.path, target)) {
    size_t walk_size = 0;
    const ChainPlace walk_place = handles_.WalkPlaceOfLast(walk_size);
    listing = listings_.Kept(*host_path, walk_place, walk_size);
  }
  if (listing == nullptr) {
    target = ServerDirectory{};
    const CompletionCode code =
        handles_.Resolve(request.handle, request.path, true, target);
    if (code != CompletionCode::kSuccess) return code;
    listing = listings_.Shared(target.directory.fd, target.directory.host_path,
                               target.directory.identity,
                               VolumeDevice(target.volume));
    if (listing->error != 0) return ListingErrorCode(listing->error);
  }

  // The cursor's strings keep their room from one scan to the next.
  cursor_.handle = request.handle;
  cursor_.path.assign(request.path);
  cursor_.pattern.swap(target.pattern);
  cursor_.every_name = MatchesEveryName(cursor_.pattern);
  cursor_.listing = std::move(listing);
  cursor_.next = 0;
  cursor_.last_sequence = 0xFFFF;
  scanning_ = true;
  return CompletionCode::kSuccess;
}

dev_t FileScanner::VolumeDevice(size_t volume) {
  std::optional<dev_t>& device = volume_devices_[volume];
  if (!device) {
    // An unreadable root gives device 0; its listing then fails on its own.
    device = DeviceOfPath(drives_.volumes()[volume].host_dir.c_str());
  }
  return *device;
}

}  // namespace plenzor::platform
