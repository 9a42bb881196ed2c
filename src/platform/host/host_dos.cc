// The DOS services over the Linux host: the clock, the disk size query,
// change directory, the directory search, the attribute query, the full name
// of a path, the report file's delete, open, write and close, the console
// and the keyboard.
#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "platform/host/directory_search.h"
#include "platform/host/host_console.h"
#include "platform/host/host_drives.h"
#include "platform/host/host_files.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/interrupt.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

struct HostDos::State {
  State(const DriveMap& map, DirectoryListings& directory_listings, std::string tail)
      : listings(directory_listings),
        command_tail(std::move(tail)),
        drives(map),
        console(1),
        keyboard(0) {}

  DirectoryListings& listings;
  std::string command_tail;
  HostDrives drives;
  DirectorySearch search;  // the program's one transfer area
  HostConsole console;
  HostKeyboard keyboard;
  std::unordered_set<int> open_files;  // handles OpenReplace/OpenAppend gave
};

namespace {

constexpr uint64_t kWordMax = 0xFFFF;
constexpr uint64_t kSectorSize = 512;

uint16_t ClipToWord(uint64_t value) {
  return static_cast<uint16_t>(std::min(value, kWordMax));
}

struct tm LocalNow(long& nanoseconds) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  nanoseconds = now.tv_nsec;
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  return local;
}

// A directory that could not be listed: 5 when the host refused it, else 3.
DosError ListingError(int error) {
  return (error == EACCES || error == EPERM) ? DosError::kAccessDenied
                                             : DosError::kPathNotFound;
}

// Locates a search path and resolves its directory part; dir_host is the
// host directory to search and the pattern the last component.
DosError LocateSearch(HostDrives& drives, std::string_view path,
                      LocatedPath& located, std::string& dir_host) {
  if (const DosError error = drives.Locate(path, located); error != DosError::kNone) return error;
  if (!located.ends_with_name) return DosError::kPathNotFound;
  return ResolveDirectories(*located.drive, located.components,
                            located.components.size() - 1, dir_host, nullptr);
}

// The host path of the file a DOS path names. Its directory part must
// exist; the file itself need not (then its name is the one given).
DosError LocateFile(HostDrives& drives, std::string_view path, std::string& host_path) {
  LocatedPath located;
  if (const DosError error = drives.Locate(path, located); error != DosError::kNone) return error;
  if (located.has_wildcard) return DosError::kPathNotFound;
  if (!located.ends_with_name) {
    // The drive root, or a path ending in a separator or "..": a directory.
    return path.empty() ? DosError::kPathNotFound : DosError::kAccessDenied;
  }
  std::string dir_host;
  if (const DosError error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size() - 1, dir_host, nullptr); error != DosError::kNone) {
    return error;
  }
  std::string host_name;
  ResolveHostName(dir_host, located.components.back(), host_name);
  host_path = JoinHostPath(dir_host, host_name);
  return DosError::kNone;
}

}  // namespace

HostDos::HostDos(const DriveMap& drives, DirectoryListings& listings,
                 std::string command_tail)
    : state_(std::make_unique<State>(drives, listings, std::move(command_tail))) {}

HostDos::~HostDos() {
  // The console flushes and the keyboard gives the terminal back as the
  // state goes; files the program left open are closed here.
  for (int fd : state_->open_files) close(fd);
}

void HostDos::EnableKeyboard() { state_->keyboard.Enable(); }

std::string HostDos::CommandTail() { return state_->command_tail; }

TimeOfDay HostDos::GetTime() {
  long nanoseconds = 0;
  const struct tm local = LocalNow(nanoseconds);
  return {local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(nanoseconds / 10'000'000)};
}

CalendarDate HostDos::GetDate() {
  long nanoseconds = 0;
  const struct tm local = LocalNow(nanoseconds);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

DiskFreeSpace HostDos::GetDiskFreeSpace(uint8_t drive_number) {
  DiskFreeSpace space;  // sectors_per_unit FFFFh: an invalid drive
  if (drive_number > 26) return space;
  const char letter = drive_number == 0 ? 0 : static_cast<char>('A' + drive_number - 1);
  const HostDrive* drive = state_->drives.Find(letter);
  if (drive == nullptr) return space;

  struct statvfs fs {};
  if (statvfs(drive->root.c_str(), &fs) != 0) return space;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (unit % kSectorSize == 0 && unit / kSectorSize < kWordMax) {
    space.sectors_per_unit = static_cast<uint16_t>(unit / kSectorSize);
    space.bytes_per_sector = static_cast<uint16_t>(kSectorSize);
  } else {
    space.sectors_per_unit = 1;
    space.bytes_per_sector = ClipToWord(unit);
  }
  space.free_units = ClipToWord(fs.f_bavail);
  space.total_units = ClipToWord(fs.f_blocks);
  return space;
}

void HostDos::WriteConsole(std::string_view bytes) { state_->console.Write(bytes); }

void HostDos::FlushConsole() { state_->console.Flush(); }

void HostDos::WriteScreen(std::string_view bytes) {
  state_->console.Flush();
  WriteAllToFd(2, bytes);
}

bool HostDos::KeyWaiting() { return state_->keyboard.KeyWaiting(); }

int HostDos::ReadKey() { return state_->keyboard.ReadKey(); }

DosError HostDos::ChangeDirectory(std::string_view path) {
  CheckInterrupt();
  if (path.empty() || HasWildcard(path)) return DosError::kPathNotFound;
  LocatedPath located;
  if (const DosError error = state_->drives.Locate(path, located); error != DosError::kNone) return error;
  std::string host_path;
  std::vector<std::string> spelled;
  if (const DosError error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size(), host_path, &spelled); error != DosError::kNone) {
    return error;
  }
  if (faccessat(AT_FDCWD, host_path.c_str(), X_OK, AT_EACCESS) != 0) {
    return DosError::kAccessDenied;
  }
  located.drive->current = std::move(spelled);
  return DosError::kNone;
}

DosError HostDos::FindFirst(std::string_view pattern, uint8_t attributes,
                            std::string& name) {
  CheckInterrupt();
  State& s = *state_;
  s.search.Clear();
  LocatedPath located;
  std::string dir_host;
  if (const DosError error = LocateSearch(s.drives, pattern, located, dir_host); error != DosError::kNone) {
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
      return DosError::kNoMoreFiles;
    }
    s.search.StartSingle(EscapeName(host_name), attribute, attributes);
    return s.search.Next(name);
  }
  // The file server scans the same directory next; it shares this listing.
  auto listing = s.listings.Fresh(dir_host, located.drive->root_device);
  if (listing->error != 0) return ListingError(listing->error);
  s.search.Start(std::move(listing), last, attributes);
  return s.search.Next(name);
}

DosError HostDos::FindNext(std::string& name) {
  CheckInterrupt();
  return state_->search.Next(name);
}

uint8_t HostDos::EntryAttribute() { return state_->search.last_attribute(); }

DosError HostDos::QueryAttribute(std::string_view path, uint8_t attributes,
                                 uint8_t& attribute) {
  LocatedPath located;
  std::string dir_host;
  if (const DosError error = LocateSearch(state_->drives, path, located, dir_host); error != DosError::kNone) {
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
    if (const DosError error = own.Next(ignored); error != DosError::kNone) return error;
    attribute = own.last_attribute();
    return DosError::kNone;
  }
  std::string host_name;
  if (!ResolveHostName(dir_host, last, host_name)) return DosError::kFileNotFound;
  uint8_t found = 0;
  const int error = HostAttribute(JoinHostPath(dir_host, host_name), root_device, found);
  if (error == ENOENT) return DosError::kFileNotFound;
  if (error != 0) return ListingError(error);
  if (!AttributeSelected(found, attributes)) return DosError::kNoMoreFiles;
  attribute = found;
  return DosError::kNone;
}

DosError HostDos::TrueName(std::string_view path, std::string& full) {
  LocatedPath located;
  if (const DosError error = state_->drives.Locate(path, located); error != DosError::kNone) return error;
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
  return DosError::kNone;
}

DosError HostDos::DeleteFile(std::string_view path) {
  std::string host_path;
  if (const DosError error = LocateFile(state_->drives, path, host_path); error != DosError::kNone) return error;
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
  if (unlink(host_path.c_str()) != 0) return DosErrorFromErrno(errno);
  return DosError::kNone;
}

DosError HostDos::OpenReplace(std::string_view path, bool exclusive,
                              FileHandle& handle) {
  std::string host_path;
  if (const DosError error = LocateFile(state_->drives, path, host_path); error != DosError::kNone) return error;
  int fd = -1;
  if (const DosError error = OpenHostFileReplace(host_path, exclusive, fd); error != DosError::kNone) return error;
  state_->open_files.insert(fd);
  handle = fd;
  return DosError::kNone;
}

DosError HostDos::OpenAppend(std::string_view path, FileHandle& handle) {
  std::string host_path;
  if (const DosError error = LocateFile(state_->drives, path, host_path); error != DosError::kNone) return error;
  int fd = -1;
  if (const DosError error = OpenHostFileAppend(host_path, fd); error != DosError::kNone) return error;
  state_->open_files.insert(fd);
  handle = fd;
  return DosError::kNone;
}

DosError HostDos::WriteFile(FileHandle handle, std::string_view bytes) {
  if (state_->open_files.count(handle) == 0) return DosError::kInvalidHandle;
  return WriteHostFile(handle, bytes);
}

DosError HostDos::CloseFile(FileHandle handle) {
  if (state_->open_files.erase(handle) == 0) return DosError::kInvalidHandle;
  // The descriptor is gone whatever close says; only a late write error
  // (a full disk on a network file system) is worth reporting.
  if (close(handle) != 0 && (errno == ENOSPC || errno == EDQUOT)) {
    return DosError::kDiskFull;
  }
  return DosError::kNone;
}

}  // namespace plenzor::platform
