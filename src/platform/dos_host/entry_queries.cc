/*
 * Answers questions about a DOS path by finding what it maps to on the host: an entry's attribute,
 * the full name as the host spells it, or the host directory behind a drive. HostDrives splits the
 * path into a drive and components; the first two queries then work down from the drive's root
 * through descriptors that live only for the call. Those two test for device names first, since a
 * device has no directory entry to find. Each result parameter is written only when the query
 * succeeds.
 */
#include "platform/dos_host/entry_queries.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/dos_host/device_names.h"
#include "platform/dos_host/directory_search.h"
#include "platform/drive_path.h"
#include "platform/linux/host_errors.h"
#include "platform/linux/unique_fd.h"
#include "platform/name_escape.h"

namespace plenzor::platform {
namespace {

// Locates a search path and resolves its directory part, the directory to
// search; the pattern is the last component. A failure says so as `doing`.
DosResult LocateSearch(HostDrives& drives, std::string_view doing,
                       std::string_view path, LocatedPath& located,
                       OpenDirectory& directory) {
  if (const DosError error = drives.Locate(path, located);
      error != DosError::kNone) {
    return FailedLookup(error, doing, path);
  }
  // Success promises the callers a last component, which they take with components.back().
  if (!located.ends_with_name) {
    return FailedLookup(DosError::kPathNotFound, doing, path);
  }
  // The count leaves out the last component: for A, B and *.DAT it is 2, so the search directory
  // is B.
  if (const DosError error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size() - 1, directory, nullptr);
      error != DosError::kNone) {
    return FailedLookup(error, doing, path);
  }
  return DosError::kNone;
}

}  // namespace

DosResult QueryEntryAttribute(HostDrives& drives, std::string_view path,
                              uint8_t attributes, uint8_t& attribute) {
  if (DeviceNamed(path) != DeviceName::kNone) {
    return Failed(DosError::kFileNotFound, "looking up", path, "a device");
  }
  LocatedPath located;
  OpenDirectory directory;
  if (const DosResult error =
          LocateSearch(drives, "looking up", path, located, directory);
      error != DosError::kNone) {
    return error;
  }
  const std::string& last = located.components.back();
  const dev_t root_device = located.drive->root_device;
  if (HasWildcard(last)) {
    // A transfer area of its own, and the shared listing left as it is.
    auto listing =
        ListHostDirectory(directory.fd, directory.host_path, root_device);
    if (listing->error != 0) {
      return Failed(DirectoryError(listing->error), "listing",
                    directory.host_path, std::strerror(listing->error));
    }
    DirectorySearch own;
    own.Start(std::move(listing), last, attributes);
    std::string ignored;
    // Only the first match in listing order counts. A pattern that matches nothing returns its
    // code without the failure text the other paths build.
    if (const DosError error = own.Next(ignored); error != DosError::kNone) {
      return error;
    }
    attribute = own.last_attribute();
    return DosError::kNone;
  }
  std::string host_name;
  if (!ResolveHostName(directory.fd, last, host_name)) {
    // A shortage of descriptors must not pass for a missing file, so it keeps its own errno; every
    // other cause is folded into ENOENT. errno has to be read before another call can change it.
    const int error = OutOfDescriptors(errno) ? errno : ENOENT;
    return Failed(
        error == ENOENT ? DosError::kFileNotFound : DosError::kTooManyOpenFiles,
        "looking up", JoinHostPath(directory.host_path, host_name),
        std::strerror(error));
  }
  uint8_t found = 0;
  const int error =
      HostAttributeAt(directory.fd, host_name, root_device, found);
  if (error != 0) {
    return Failed(
        error == ENOENT ? DosError::kFileNotFound : DirectoryError(error),
        "looking up", JoinHostPath(directory.host_path, host_name),
        std::strerror(error));
  }
  // The entry exists but the requested attributes leave it out, so this ends like a search without
  // matches, not as file not found.
  if (!AttributeSelected(found, attributes)) return DosError::kNoMoreFiles;
  attribute = found;
  return DosError::kNone;
}

DosResult SpellTrueName(HostDrives& drives, std::string_view path,
                        std::string& full) {
  if (DeviceNamed(path) != DeviceName::kNone) {
    // A device is the same device from any directory.
    full.assign(path.substr(path.find_last_of("\\/") + 1));
    // Without a separator, npos + 1 wraps to 0 and the whole path is kept; "dir\nul" leaves "NUL".
    for (char& c : full) c = AsciiUpper(c);
    return DosError::kNone;
  }
  LocatedPath located;
  if (const DosError error = drives.Locate(path, located);
      error != DosError::kNone) {
    return FailedLookup(error, "naming", path);
  }
  // Each directory is opened from its parent, never through a link.
  UniqueFd directory(
      open(located.drive->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string host_name;
  // Works on shared state: each success moves directory down one level, so components must be
  // asked for in order from 0. On false, spelled is untouched.
  const auto spell = [&](size_t i, std::string& spelled) {
    const std::string& component = located.components[i];
    if (!directory.valid() || HasWildcard(component) ||
        !ResolveHostName(directory.get(), component, host_name)) {
      return false;
    }
    AppendEscapedName(spelled, host_name);
    // The last component is not opened, as it may be a plain file. If an earlier open fails,
    // directory becomes invalid and the components after it get false.
    if (i + 1 < located.components.size()) {
      directory.Reset(openat(directory.get(), host_name.c_str(),
                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return true;
  };
  SpellFullName(located.drive->letter, located, spell, full);
  return DosError::kNone;
}

DosResult HostRootOfDrive(HostDrives& drives, std::string_view drive,
                          std::string& host_path) {
  LocatedPath located;
  // The backslash makes "F:" into "F:\", the drive's root and not its current directory.
  const std::string root = std::string(drive) + "\\";
  if (const DosError error = drives.Locate(root, located);
      error != DosError::kNone) {
    return FailedLookup(error, "naming", root);
  }
  host_path = located.drive->root;
  return DosError::kNone;
}

}  // namespace plenzor::platform
