// HostDos: change directory, the directory search, the attribute query and
// the full name of a path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host_dos.h"
#include "platform/host/host_dos_state.h"
#include "platform/host/interrupt.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

namespace {

// A directory that could not be listed: 5 when the host refused it, else 3.
uint16_t ListingError(int error) {
  return (error == EACCES || error == EPERM) ? dos_error::kAccessDenied
                                             : dos_error::kPathNotFound;
}

// Locates a search path and resolves its directory part; dir_host is the
// host directory to search and the pattern the last component.
uint16_t LocateSearch(HostDrives& drives, std::string_view path,
                      LocatedPath& located, std::string& dir_host) {
  if (const uint16_t error = drives.Locate(path, located)) return error;
  if (!located.ends_with_name) return dos_error::kPathNotFound;
  return ResolveDirectories(*located.drive, located.components,
                            located.components.size() - 1, dir_host, nullptr);
}

}  // namespace

uint16_t HostDos::ChangeDirectory(std::string_view path) {
  CheckInterrupt();
  if (path.empty() || HasWildcard(path)) return dos_error::kPathNotFound;
  LocatedPath located;
  if (const uint16_t error = state_->drives.Locate(path, located)) return error;
  std::string host_path;
  std::vector<std::string> spelled;
  if (const uint16_t error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size(), host_path, &spelled)) {
    return error;
  }
  if (faccessat(AT_FDCWD, host_path.c_str(), X_OK, AT_EACCESS) != 0) {
    return dos_error::kAccessDenied;
  }
  located.drive->current = std::move(spelled);
  return dos_error::kNone;
}

uint16_t HostDos::FindFirst(std::string_view pattern, uint8_t attributes,
                            std::string& name) {
  CheckInterrupt();
  State& s = *state_;
  s.search.Clear();
  LocatedPath located;
  std::string dir_host;
  if (const uint16_t error = LocateSearch(s.drives, pattern, located, dir_host)) {
    return error;
  }
  const std::string& last = located.components.back();
  if (!HasWildcard(last)) {
    // One name: look it up as any path is, without listing the directory.
    std::string host_name;
    uint8_t attribute = 0;
    if (!ResolveHostName(dir_host, last, host_name) ||
        HostAttribute(JoinHostPath(dir_host, host_name), located.drive->root_device,
                      attribute) != 0) {
      return dos_error::kNoMoreFiles;
    }
    s.search.StartSingle(EscapeName(host_name), attribute, attributes);
    return s.search.Next(name);
  }
  auto listing = ListHostDirectory(dir_host, located.drive->root_device);
  if (listing->error != 0) return ListingError(listing->error);
  // The file server scans the same directory next; it takes this listing.
  s.cache.Put(listing);
  s.search.Start(std::move(listing), last, attributes);
  return s.search.Next(name);
}

uint16_t HostDos::FindNext(std::string& name) {
  CheckInterrupt();
  return state_->search.Next(name);
}

uint8_t HostDos::EntryAttribute() { return state_->search.last_attribute(); }

uint16_t HostDos::QueryAttribute(std::string_view path, uint8_t attributes,
                                 uint8_t& attribute) {
  LocatedPath located;
  std::string dir_host;
  if (const uint16_t error = LocateSearch(state_->drives, path, located, dir_host)) {
    return error;
  }
  const std::string& last = located.components.back();
  const dev_t root_device = located.drive->root_device;
  if (HasWildcard(last)) {
    // A transfer area of its own, and the shared listing left as it is.
    auto listing = ListHostDirectory(dir_host, root_device);
    if (listing->error != 0) return ListingError(listing->error);
    DirectorySearch own;
    own.Start(std::move(listing), last, attributes);
    std::string ignored;
    if (const uint16_t error = own.Next(ignored)) return error;
    attribute = own.last_attribute();
    return dos_error::kNone;
  }
  std::string host_name;
  if (!ResolveHostName(dir_host, last, host_name)) return dos_error::kFileNotFound;
  uint8_t found = 0;
  const int error = HostAttribute(JoinHostPath(dir_host, host_name), root_device, found);
  if (error == ENOENT) return dos_error::kFileNotFound;
  if (error != 0) return ListingError(error);
  if (!AttributeSelected(found, attributes)) return dos_error::kNoMoreFiles;
  attribute = found;
  return dos_error::kNone;
}

uint16_t HostDos::TrueName(std::string_view path, std::string& full) {
  LocatedPath located;
  if (const uint16_t error = state_->drives.Locate(path, located)) return error;
  full.clear();
  full.push_back(located.drive->letter);
  full += ":\\";
  // Names that exist are spelled as the host has them; from the first that
  // does not, as given.
  std::string host_path = located.drive->root;
  std::string host_name;
  bool exists = true;
  for (size_t i = 0; i < located.components.size(); ++i) {
    const std::string& component = located.components[i];
    if (i > 0) full.push_back('\\');
    exists = exists && !HasWildcard(component) &&
             ResolveHostName(host_path, component, host_name);
    if (exists) {
      AppendEscapedName(full, host_name);
      host_path = JoinHostPath(host_path, host_name);
    } else {
      full += component;
    }
  }
  return dos_error::kNone;
}

}  // namespace plenzor::platform
