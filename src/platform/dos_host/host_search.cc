#include "platform/dos_host/host_search.h"

#include <cstring>

#include "platform/dos_host/interrupt.h"
#include "platform/linux/host_errors.h"
#include "platform/linux/shared_names.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

std::string_view HostSearch::InEnteredDirectory(
    std::string_view pattern) const {
  if (entered_.drive == nullptr ||
      entered_.drive->chain.SerialOfLast() != entered_.serial ||
      !pattern.starts_with(std::string_view(entered_.drive_text, 2))) {
    return {};
  }
  // The chain still holds the directory entered, and with it the names
  // that reached it: the pattern must repeat them, then a separator.
  std::string_view names;
  if (!entered_.drive->chain.DosPathOfLast(names)) return {};
  const std::string_view after_drive = pattern.substr(2);
  if (!after_drive.starts_with(names) || after_drive.size() == names.size() ||
      !IsPathSeparator(after_drive[names.size()])) {
    return {};
  }
  const std::string_view last = after_drive.substr(names.size() + 1);
  if (!IsPlainName(last)) return {};
  return last;
}

DosResult HostSearch::ChangeDirectory(std::string_view path) {
  CheckInterrupt();
  entered_.drive = nullptr;
  const auto failed = [&](DosError error) {
    return FailedLookup(error, "entering", path);
  };
  if (path.empty()) return failed(DosError::kPathNotFound);
  ChainPath& located = located_;
  // A wildcard anywhere names no directory. Only the names the chain does
  // not share are looked at (the chain holds no name with one: Descend
  // takes none), not a deep path's whole text a level.
  if (const DosError error = drives_.LocateOnChain(path, located);
      error != DosError::kNone) {
    return failed(HasWildcard(path) ? DosError::kPathNotFound : error);
  }
  if (located.has_wildcard) return failed(DosError::kPathNotFound);
  OpenDirectory directory;
  if (const DosError error = ResolveOnChain(located, false, directory, nullptr);
      error != DosError::kNone) {
    return failed(error);
  }
  if (!CanEnter(directory)) return failed(DosError::kAccessDenied);
  SetCurrentFromChain(*located.drive);
  if (IsWholePathOnDrive(path) && IsPathSeparator(path.back())) {
    Entered& entered = entered_;
    entered.drive_text[0] = path[0];
    entered.drive_text[1] = path[1];
    entered.drive = located.drive;
    entered.serial = located.drive->chain.SerialOfLast();
  }
  return DosError::kNone;
}

// The directory a search of pattern looks in, resolved, its drive and the
// pattern's last part. A failure says so.
DosResult HostSearch::ResolveSearched(std::string_view pattern,
                                      HostDrive*& drive,
                                      OpenDirectory& directory,
                                      std::string& last) {
  // The walk searches each directory by its whole path, right after it
  // entered it: then nothing of the path is taken apart again; else it is
  // located on the drive's chain, so only what is new in it is taken apart.
  if (const std::string_view in_entered = InEnteredDirectory(pattern);
      !in_entered.empty()) {
    drive = entered_.drive;
    last.assign(in_entered);
    if (const DosError error = drive->chain.ResolveLast(directory);
        error != DosError::kNone) {
      return FailedLookup(error, "searching", pattern);
    }
    return DosError::kNone;
  }
  if (const DosError error = drives_.LocateOnChain(pattern, located_);
      error != DosError::kNone) {
    return FailedLookup(error, "searching", pattern);
  }
  if (!located_.ends_with_name) {
    return FailedLookup(DosError::kPathNotFound, "searching", pattern);
  }
  if (const DosError error = ResolveOnChain(located_, true, directory, &last);
      error != DosError::kNone) {
    return FailedLookup(error, "searching", pattern);
  }
  drive = located_.drive;
  return DosError::kNone;
}

// Starts the transfer area's search of `last` in directory, or gives the
// listing to search when last has a wildcard; kNone, or why it failed.
DosResult HostSearch::StartSearch(HostDrive& drive,
                                  const OpenDirectory& directory,
                                  std::string_view last, uint8_t attributes,
                                  std::shared_ptr<const HostListing>& out) {
  const dev_t root_device = drive.root_device;
  if (!HasWildcard(last)) {
    // One name: look it up as any path is, without listing the directory.
    std::string host_name;
    uint8_t attribute = 0;
    if (!ResolveHostName(directory.fd, last, host_name) ||
        HostAttributeAt(directory.fd, host_name, root_device, attribute) != 0) {
      return DosError::kNoMoreFiles;
    }
    search_.StartSingle(EscapeName(host_name), attribute, attributes);
    return DosError::kNone;
  }
  // The file server scans the same directory next; it shares this listing.
  // The walk enters the sub-directories it lists: they must stay the ones
  // listed.
  // The chain's own host path, copied only into a listing made here (the
  // check below the root may cut the chain back: the message says the
  // listing's).
  auto listing =
      listings_.ForWalk(directory.fd, drive.chain.HostPathOfLast(), root_device,
                        drive.chain, directory.identity);
  if (listing->error != 0) {
    return Failed(DirectoryError(listing->error), "listing", listing->host_dir,
                  std::strerror(listing->error));
  }
  drive.chain.ExpectSubdirectories(listing);
  out = std::move(listing);
  return DosError::kNone;
}

DosResult HostSearch::BeginSearch(std::string_view pattern, uint8_t attributes,
                                  std::string& last,
                                  std::shared_ptr<const HostListing>& listing) {
  search_.Clear();
  HostDrive* drive = nullptr;
  OpenDirectory directory;
  if (const DosResult error = ResolveSearched(pattern, drive, directory, last);
      error != DosError::kNone) {
    return error;
  }
  return StartSearch(*drive, directory, last, attributes, listing);
}

DosResult HostSearch::FindFirst(std::string_view pattern, uint8_t attributes,
                                std::string& name) {
  CheckInterrupt();
  std::string last;
  std::shared_ptr<const HostListing> listing;
  if (const DosResult error = BeginSearch(pattern, attributes, last, listing);
      error != DosError::kNone) {
    return error;
  }
  if (listing != nullptr) search_.Start(std::move(listing), last, attributes);
  return search_.Next(name);
}

DosResult HostSearch::FindSubDirectories(std::string_view pattern,
                                         uint8_t attributes,
                                         std::vector<std::string>& names) {
  CheckInterrupt();
  names.clear();
  std::string last;
  std::shared_ptr<const HostListing> listing;
  if (const DosResult error = BeginSearch(pattern, attributes, last, listing);
      error != DosError::kNone) {
    return error;
  }
  if (listing != nullptr) {
    // The listing's sub-directories were found as it was made: the search
    // goes through them only.
    PickSubDirectories(*listing, last, attributes, names);
    return DosError::kNoMoreFiles;
  }
  std::string name;
  DosError error = search_.Next(name);
  for (; error == DosError::kNone; error = search_.Next(name)) {
    if (search_.last_attribute() == kAttrDirectory) names.push_back(name);
  }
  return error;
}

DosResult HostSearch::FindNext(std::string& name) {
  CheckInterrupt();
  return search_.Next(name);
}

}  // namespace plenzor::platform
