// The DOS services over the Linux host: the clock, the disk size query,
// change directory, the directory search, the attribute query, the full name
// of a path, the report file's delete, open, write and close, the console
// and the keyboard.
#include "platform/dos_host/host_dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/dos_host/directory_search.h"
#include "platform/dos_host/host_console.h"
#include "platform/dos_host/host_drives.h"
#include "platform/dos_host/host_keyboard.h"
#include "platform/dos_host/interrupt.h"
#include "platform/dos_host/progress_line.h"
#include "platform/drive_path.h"
#include "platform/linux/file_system_unit.h"
#include "platform/linux/host_errors.h"
#include "platform/linux/host_files.h"
#include "platform/linux/unique_fd.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

struct HostDos::State {
  State(const DriveMap& map, DirectoryListings& directory_listings,
        std::string tail)
      : listings(directory_listings),
        command_tail(std::move(tail)),
        drives(map),
        console(1),
        keyboard(0),
        progress(2) {
    drives.OpenAheadFrom(&listings);
  }

  DirectoryListings& listings;
  std::string command_tail;
  HostDrives drives;
  DirectorySearch search;  // the program's one transfer area
  HostConsole console;
  HostKeyboard keyboard;
  ProgressLine progress;
  // The handles OpenReplace and OpenAppend gave, with the host path of
  // each, for messages.
  std::unordered_map<int, std::string> open_files;
  // Why the drive's file system's own unit was not taken has been said.
  bool unit_refusal_said = false;

  // A file this run created, as the path it was created by names it: every
  // later open of that path reaches this very file, through the directory
  // it was created in, or fails.
  struct CreatedFile {
    std::string path;
    UniqueFd directory;
    std::string directory_path;  // its host path, for messages
    std::string host_name;
    FileIdentity identity;
    UniqueFd pin;  // O_PATH on the file: its inode is not reused meanwhile
  };
  std::vector<CreatedFile> created_files;

  // Handles open on DOS devices, by what their writes do.
  enum class Device { kConsole, kNull };
  std::map<int, Device> devices;

  // OpenTemporary's file, taken away at a forced end until it is renamed
  // or deleted; empty when there is none.
  std::string temporary;
  void EndTemporary(std::string_view path) {
    if (temporary.empty() || path != temporary) return;
    ClearRemovalAtForcedEnd();
    temporary.clear();
  }

  // The directory ChangeDirectory entered last by a whole path on its drive
  // ("F:\A\B\"), as the drive's chain then held it: a FindFirst of that
  // path and a pattern, while the chain still holds that very directory,
  // searches it without taking the path apart and resolving it again (the
  // same text on the same chain reaches the same directory).
  struct Entered {
    std::string path;
    HostDrive* drive = nullptr;  // nullptr: none
    uint64_t serial = 0;         // the chain's SerialOfLast()
  };
  Entered entered;
  // The path ChangeDirectory or FindFirst located last, kept for the room
  // of its lists.
  ChainPath located;
  // The pattern after the entered path when `pattern` is that path and a
  // last name, and the chain still holds the directory; else empty.
  std::string_view InEnteredDirectory(std::string_view pattern) const {
    if (entered.drive == nullptr || !pattern.starts_with(entered.path) ||
        entered.drive->chain.SerialOfLast() != entered.serial) {
      return {};
    }
    const std::string_view last = pattern.substr(entered.path.size());
    if (last.empty() || last == "." || last == ".." ||
        last.find_first_of("\\/") != std::string_view::npos) {
      return {};
    }
    return last;
  }

  // LastErrorDetail: emptied as every file and directory service starts,
  // so it never tells of an earlier call.
  std::string detail;
  DosError Failed(DosError error, std::string_view doing,
                  std::string_view host_path, std::string_view reason) {
    detail.assign(doing);
    detail += ' ';
    detail += ShowInMessage(host_path);
    detail += ": ";
    detail += reason;
    return error;
  }
  // A host call that failed with errno `error`: its DOS error, in the
  // host's words.
  DosError FailedCall(int error, std::string_view doing,
                      std::string_view host_path) {
    return Failed(DosErrorFromErrno(error), doing, host_path,
                  std::strerror(error));
  }
  // A path that could not be followed to its place (a DOS path).
  DosError FailedLookup(DosError error, std::string_view doing,
                        std::string_view path) {
    return Failed(error, doing, path, LookupReason(error));
  }
  static const char* LookupReason(DosError error) {
    switch (error) {
      case DosError::kInvalidDrive:
        return "no such drive";
      case DosError::kAccessDenied:
        return "permission denied";
      case DosError::kTooManyOpenFiles:
        return "too many open files";
      case DosError::kFileNotFound:
      case DosError::kNoMoreFiles:
        return "no such entry";
      case DosError::kInsufficientMemory:
        return "out of memory";
      case DosError::kGeneralFailure:
        return "an I/O error";
      default:
        return "no such directory";
    }
  }
  DosError LocateSearch(std::string_view doing, std::string_view path,
                        LocatedPath& located, OpenDirectory& directory);
  DosError ResolveSearched(std::string_view pattern, HostDrive*& drive,
                           OpenDirectory& directory, std::string& last);
  DosError StartSearch(HostDrive& drive, const OpenDirectory& directory,
                       std::string_view last, uint8_t attributes,
                       std::shared_ptr<const HostListing>& listing);
  // What FindFirst and FindSubDirectories both do first: the last search
  // ended, the pattern resolved and its directory's search started.
  DosError BeginSearch(std::string_view pattern, uint8_t attributes,
                       std::string& last,
                       std::shared_ptr<const HostListing>& listing);
  DosError LocateFile(std::string_view doing, std::string_view path,
                      OpenDirectory& directory, std::string& host_name);
  // The directories of a file's path failed to resolve with `error`: when
  // they stopped at a symbolic link, that is said (5, naming the link), as
  // for a link in the file's own place; else kNone.
  DosError LinkOnTheWay(DosError error, std::string_view doing,
                        const LocatedPath& located) {
    if (error != DosError::kPathNotFound) return DosError::kNone;
    const std::string link = LinkWhereResolveStopped(
        *located.drive, located.components, located.components.size() - 1);
    if (link.empty()) return DosError::kNone;
    return Failed(DosError::kAccessDenied, doing, link, "a symbolic link");
  }
  CreatedFile* FindCreated(std::string_view path) {
    for (CreatedFile& file : created_files) {
      if (file.path == path) return &file;
    }
    return nullptr;
  }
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

}  // namespace

// Locates a search path and resolves its directory part, the directory to
// search; the pattern is the last component. A failure says so as `doing`.
DosError HostDos::State::LocateSearch(std::string_view doing,
                                      std::string_view path,
                                      LocatedPath& located,
                                      OpenDirectory& directory) {
  if (const DosError error = drives.Locate(path, located);
      error != DosError::kNone) {
    return FailedLookup(error, doing, path);
  }
  if (!located.ends_with_name) {
    return FailedLookup(DosError::kPathNotFound, doing, path);
  }
  if (const DosError error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size() - 1, directory, nullptr);
      error != DosError::kNone) {
    return FailedLookup(error, doing, path);
  }
  return DosError::kNone;
}

// The directory and the host name of the file a DOS path names. The
// directory must exist; the file itself need not (then its name is the one
// given). A name that is no name is 3.
DosError HostDos::State::LocateFile(std::string_view doing,
                                    std::string_view path,
                                    OpenDirectory& directory,
                                    std::string& host_name) {
  LocatedPath located;
  if (const DosError error = drives.Locate(path, located);
      error != DosError::kNone) {
    return FailedLookup(error, doing, path);
  }
  if (const NotAFile refused = WhyNotAFile(path, located);
      refused.error != DosError::kNone) {
    return Failed(refused.error, doing, path, refused.why);
  }
  if (const DosError error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size() - 1, directory, nullptr);
      error != DosError::kNone) {
    if (const DosError link = LinkOnTheWay(error, doing, located);
        link != DosError::kNone) {
      return link;
    }
    return FailedLookup(error, doing, path);
  }
  if (!ResolveHostName(directory.fd, located.components.back(), host_name) &&
      OutOfDescriptors(errno)) {
    return FailedLookup(DosError::kTooManyOpenFiles, doing, path);
  }
  if (host_name.empty()) {
    return Failed(DosError::kPathNotFound, doing, path, "no name");
  }
  return DosError::kNone;
}

namespace {

// The DOS device a path names by its last component ("CONS:", any case,
// with or without a directory before it), if any. No host file of such a
// name is ever looked up, made or deleted.
enum class DeviceName { kNone, kConsole, kNull };
DeviceName DeviceNamed(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  std::string last(
      path.substr(slash == std::string_view::npos ? 0 : slash + 1));
  if (last.size() > 2 && last[1] == ':') last.erase(0, 2);  // "C:CONS:"
  for (char& c : last) c = AsciiUpper(c);
  if (last == "CONS:" || last == "SCRN:") return DeviceName::kConsole;
  // The keyboard takes no output; no printer or port is here: what is
  // written to them goes nowhere.
  if (last == "NULL:" || last == "KYBD:" || last == "LPT1:" ||
      last == "LPT2:" || last == "LPT3:" || last == "COM1:" ||
      last == "COM2:" || last == "COM3:" || last == "COM4:") {
    return DeviceName::kNull;
  }
  return DeviceName::kNone;
}

// Why an open of `name` for writing was refused, for LastErrorDetail.
std::string WhyNotWritable(int dir_fd, const std::string& name, int error) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* why = WhyNotReplaceable(st)) return why;
  }
  return std::strerror(error);
}

}  // namespace

HostDos::HostDos(const DriveMap& drives, DirectoryListings& listings,
                 std::string command_tail)
    : state_(
          std::make_unique<State>(drives, listings, std::move(command_tail))) {}

HostDos::~HostDos() {
  ClearRemovalAtForcedEnd();  // its directory's descriptor goes now
  // The console flushes and the keyboard gives the terminal back as the
  // state goes; files the program left open are closed here.
  for (const auto& [fd, name] : state_->open_files) close(fd);
}

void HostDos::EnableKeyboard() { state_->keyboard.Enable(); }

bool HostDos::ConsoleFailed() const { return state_->console.failed(); }

std::string HostDos::LastErrorDetail() { return state_->detail; }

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
  const char letter =
      drive_number == 0 ? 0 : static_cast<char>('A' + drive_number - 1);
  const HostDrive* drive = state_->drives.Find(letter);
  if (drive == nullptr) return space;

  struct statvfs fs {};
  if (statvfs(drive->root.c_str(), &fs) != 0) return space;
  std::string refusal;
  const uint64_t unit = AllocationUnitOf(drive->root.c_str(), fs, refusal);
  if (!refusal.empty() && !state_->unit_refusal_said) {
    // The figures are still counted, in the unit said here.
    state_->unit_refusal_said = true;
    WriteScreen("plenzor: the allocation unit of " +
                std::string(1, drive->letter) + ": is taken as " +
                std::to_string(unit) +
                " bytes, the file system's block: " + refusal + "\n");
  }
  // Sectors of 512 bytes, made larger while their count would not fit a
  // word (a cluster of 1 GiB: 32,768 sectors of 32 KiB).
  uint64_t sector = kSectorSize;
  while (unit / sector >= kWordMax && unit % (sector * 2) == 0 &&
         sector * 2 < kWordMax) {
    sector *= 2;
  }
  if (unit % sector == 0 && unit / sector < kWordMax) {
    space.sectors_per_unit = static_cast<uint16_t>(unit / sector);
    space.bytes_per_sector = static_cast<uint16_t>(sector);
  } else {
    space.sectors_per_unit = 1;
    space.bytes_per_sector = ClipToWord(unit);
  }
  // statvfs counts fragments; a unit is one or more of them.
  const uint64_t fragment = FragmentSize(fs);
  const uint64_t per_unit =
      std::max<uint64_t>(1, unit / std::max<uint64_t>(1, fragment));
  space.free_units = ClipToWord(fs.f_bavail / per_unit);
  space.total_units = ClipToWord(fs.f_blocks / per_unit);
  return space;
}

void HostDos::WriteConsole(std::string_view bytes) {
  state_->progress.Erase();
  state_->console.Write(bytes);
}

void HostDos::FlushConsole() { state_->console.Flush(); }

void HostDos::WriteScreen(std::string_view bytes) {
  state_->progress.Erase();
  state_->console.Flush();
  WriteAllToFd(2, bytes);
}

void HostDos::ShowProgress(const ProgressFigures& figures) {
  if (!state_->progress.enabled()) return;
  // What the console holds goes out first, so no line is drawn before it.
  state_->console.Flush();
  state_->progress.Show(figures);
}

void HostDos::EndProgress() { state_->progress.Erase(); }

bool HostDos::KeyWaiting() { return state_->keyboard.KeyWaiting(); }

int HostDos::ReadKey() { return state_->keyboard.ReadKey(); }

DosError HostDos::ChangeDirectory(std::string_view path) {
  CheckInterrupt();
  state_->detail.clear();
  state_->entered.drive = nullptr;
  const auto failed = [&](DosError error) {
    return state_->FailedLookup(error, "entering", path);
  };
  if (path.empty() || HasWildcard(path)) {
    return failed(DosError::kPathNotFound);
  }
  ChainPath& located = state_->located;
  if (const DosError error = state_->drives.LocateOnChain(path, located);
      error != DosError::kNone) {
    return failed(error);
  }
  OpenDirectory directory;
  if (const DosError error = ResolveOnChain(located, false, directory, nullptr);
      error != DosError::kNone) {
    return failed(error);
  }
  if (!CanEnter(directory)) return failed(DosError::kAccessDenied);
  SetCurrentFromChain(*located.drive);
  if (IsWholePathOnDrive(path) && IsPathSeparator(path.back())) {
    State::Entered& entered = state_->entered;
    entered.path.assign(path);
    entered.drive = located.drive;
    entered.serial = located.drive->chain.SerialOfLast();
  }
  return DosError::kNone;
}

// The directory a search of pattern looks in, resolved, its drive and the
// pattern's last part. A failure says so.
DosError HostDos::State::ResolveSearched(std::string_view pattern,
                                         HostDrive*& drive,
                                         OpenDirectory& directory,
                                         std::string& last) {
  // The walk searches each directory by its whole path, right after it
  // entered it: then nothing of the path is taken apart again; else it is
  // located on the drive's chain, so only what is new in it is taken apart.
  if (const std::string_view in_entered = InEnteredDirectory(pattern);
      !in_entered.empty()) {
    drive = entered.drive;
    last.assign(in_entered);
    if (const DosError error = drive->chain.ResolveBelow(drive->chain.depth(),
                                                         {}, directory, true);
        error != DosError::kNone) {
      return FailedLookup(error, "searching", pattern);
    }
    return DosError::kNone;
  }
  if (const DosError error = drives.LocateOnChain(pattern, located);
      error != DosError::kNone) {
    return FailedLookup(error, "searching", pattern);
  }
  if (!located.ends_with_name) {
    return FailedLookup(DosError::kPathNotFound, "searching", pattern);
  }
  if (const DosError error = ResolveOnChain(located, true, directory, &last);
      error != DosError::kNone) {
    return FailedLookup(error, "searching", pattern);
  }
  drive = located.drive;
  return DosError::kNone;
}

// Starts the transfer area's search of `last` in directory, or gives the
// listing to search when last has a wildcard; kNone, or why it failed.
DosError HostDos::State::StartSearch(HostDrive& drive,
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
    search.StartSingle(EscapeName(host_name), attribute, attributes);
    return DosError::kNone;
  }
  // The file server scans the same directory next; it shares this listing.
  // The walk enters the sub-directories it lists: they must stay the ones
  // listed.
  auto listing = listings.ForWalk(directory.fd, directory.host_path,
                                  root_device, drive.chain, directory.identity);
  if (listing->error != 0) {
    return Failed(DirectoryError(listing->error), "listing",
                  directory.host_path, std::strerror(listing->error));
  }
  drive.chain.ExpectSubdirectories(listing);
  out = std::move(listing);
  return DosError::kNone;
}

DosError HostDos::State::BeginSearch(
    std::string_view pattern, uint8_t attributes, std::string& last,
    std::shared_ptr<const HostListing>& listing) {
  detail.clear();
  search.Clear();
  HostDrive* drive = nullptr;
  OpenDirectory directory;
  if (const DosError error = ResolveSearched(pattern, drive, directory, last);
      error != DosError::kNone) {
    return error;
  }
  return StartSearch(*drive, directory, last, attributes, listing);
}

DosError HostDos::FindFirst(std::string_view pattern, uint8_t attributes,
                            std::string& name) {
  CheckInterrupt();
  State& s = *state_;
  std::string last;
  std::shared_ptr<const HostListing> listing;
  if (const DosError error = s.BeginSearch(pattern, attributes, last, listing);
      error != DosError::kNone) {
    return error;
  }
  if (listing != nullptr) s.search.Start(std::move(listing), last, attributes);
  return s.search.Next(name);
}

DosError HostDos::FindSubDirectories(std::string_view pattern,
                                     uint8_t attributes,
                                     std::vector<std::string>& names) {
  CheckInterrupt();
  State& s = *state_;
  names.clear();
  std::string last;
  std::shared_ptr<const HostListing> listing;
  if (const DosError error = s.BeginSearch(pattern, attributes, last, listing);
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
  DosError error = s.search.Next(name);
  for (; error == DosError::kNone; error = s.search.Next(name)) {
    if (s.search.last_attribute() == kAttrDirectory) names.push_back(name);
  }
  return error;
}

DosError HostDos::FindNext(std::string& name) {
  CheckInterrupt();
  state_->detail.clear();
  return state_->search.Next(name);
}

uint8_t HostDos::EntryAttribute() { return state_->search.last_attribute(); }

DosError HostDos::QueryAttribute(std::string_view path, uint8_t attributes,
                                 uint8_t& attribute) {
  State& s = *state_;
  s.detail.clear();
  if (DeviceNamed(path) != DeviceName::kNone) {
    return s.Failed(DosError::kFileNotFound, "looking up", path, "a device");
  }
  LocatedPath located;
  OpenDirectory directory;
  if (const DosError error =
          s.LocateSearch("looking up", path, located, directory);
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
      return s.Failed(DirectoryError(listing->error), "listing",
                      directory.host_path, std::strerror(listing->error));
    }
    DirectorySearch own;
    own.Start(std::move(listing), last, attributes);
    std::string ignored;
    if (const DosError error = own.Next(ignored); error != DosError::kNone) {
      return error;
    }
    attribute = own.last_attribute();
    return DosError::kNone;
  }
  std::string host_name;
  if (!ResolveHostName(directory.fd, last, host_name)) {
    const int error = OutOfDescriptors(errno) ? errno : ENOENT;
    return s.Failed(
        error == ENOENT ? DosError::kFileNotFound : DosError::kTooManyOpenFiles,
        "looking up", JoinHostPath(directory.host_path, host_name),
        std::strerror(error));
  }
  uint8_t found = 0;
  const int error =
      HostAttributeAt(directory.fd, host_name, root_device, found);
  if (error != 0) {
    return s.Failed(
        error == ENOENT ? DosError::kFileNotFound : DirectoryError(error),
        "looking up", JoinHostPath(directory.host_path, host_name),
        std::strerror(error));
  }
  if (!AttributeSelected(found, attributes)) return DosError::kNoMoreFiles;
  attribute = found;
  return DosError::kNone;
}

DosError HostDos::TrueName(std::string_view path, std::string& full) {
  state_->detail.clear();
  if (DeviceNamed(path) != DeviceName::kNone) {
    // A device is the same device from any directory.
    full.assign(path.substr(path.find_last_of("\\/") + 1));
    for (char& c : full) c = AsciiUpper(c);
    return DosError::kNone;
  }
  LocatedPath located;
  if (const DosError error = state_->drives.Locate(path, located);
      error != DosError::kNone) {
    return state_->FailedLookup(error, "naming", path);
  }
  // Each directory is opened from its parent, never through a link.
  UniqueFd directory(
      open(located.drive->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string host_name;
  const auto spell = [&](size_t i, std::string& spelled) {
    const std::string& component = located.components[i];
    if (!directory.valid() || HasWildcard(component) ||
        !ResolveHostName(directory.get(), component, host_name)) {
      return false;
    }
    AppendEscapedName(spelled, host_name);
    if (i + 1 < located.components.size()) {
      directory.Reset(openat(directory.get(), host_name.c_str(),
                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return true;
  };
  SpellFullName(located.drive->letter, located, spell, full);
  return DosError::kNone;
}

DosError HostDos::PlaceFile(std::string_view path, PlacedFile& placed) {
  State& s = *state_;
  s.detail.clear();
  if (DeviceNamed(path) != DeviceName::kNone) {
    return s.Failed(DosError::kAccessDenied, "opening", path, "a DOS device");
  }
  OpenDirectory directory;
  std::string host_name;
  if (const DosError error =
          s.LocateFile("opening", path, directory, host_name);
      error != DosError::kNone) {
    return error;
  }
  // Opened for reading (the walk's may be O_PATH), so it can be synced.
  placed.directory.Reset(
      openat(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!placed.directory.valid()) {
    return s.FailedCall(errno, "opening", directory.host_path);
  }
  placed.directory_path = directory.host_path;
  placed.name = std::move(host_name);
  // The directory gains files the listings made ahead would not show.
  s.listings.Forget(directory.identity);
  return DosError::kNone;
}

DosError HostDos::DriveRoot(std::string_view drive, std::string& host_path) {
  State& s = *state_;
  s.detail.clear();
  LocatedPath located;
  const std::string root = std::string(drive) + "\\";
  if (const DosError error = s.drives.Locate(root, located);
      error != DosError::kNone) {
    return s.FailedLookup(error, "naming", root);
  }
  host_path = located.drive->root;
  return DosError::kNone;
}

DosError HostDos::DeleteFile(std::string_view path) {
  state_->detail.clear();
  if (DeviceNamed(path) != DeviceName::kNone) {
    return state_->Failed(DosError::kAccessDenied, "deleting", path,
                          "a device");
  }
  OpenDirectory directory;
  std::string host_name;
  if (const DosError error =
          state_->LocateFile("deleting", path, directory, host_name);
      error != DosError::kNone) {
    return error;
  }
  const std::string host_path = JoinHostPath(directory.host_path, host_name);
  struct stat st;
  if (fstatat(directory.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return state_->FailedCall(errno, "deleting", host_path);
  }
  // Only a file the run may write over is taken away: never a symbolic
  // link (nor what it names), a directory, a device, FIFO or socket, or a
  // read-only file.
  if (const char* why = WhyNotReplaceable(st)) {
    return state_->Failed(DosError::kAccessDenied, "deleting", host_path, why);
  }
  if (unlinkat(directory.fd, host_name.c_str(), 0) != 0) {
    return state_->FailedCall(errno, "deleting", host_path);
  }
  state_->EndTemporary(path);
  return DosError::kNone;
}

DosError HostDos::RenameFile(std::string_view from, std::string_view to) {
  // The last step of a write: a request to stop that came while the file
  // was written stops it here, before the file is put in place.
  CheckInterrupt();
  State& s = *state_;
  s.detail.clear();
  if (DeviceNamed(from) != DeviceName::kNone ||
      DeviceNamed(to) != DeviceName::kNone) {
    return s.Failed(DosError::kAccessDenied, "renaming onto", to, "a device");
  }
  State::CreatedFile* created = s.FindCreated(from);
  if (created == nullptr) {
    return s.Failed(DosError::kAccessDenied, "renaming", from,
                    "not a file this run created");
  }
  OpenDirectory directory;
  std::string to_name;
  if (const DosError error =
          s.LocateFile("renaming onto", to, directory, to_name);
      error != DosError::kNone) {
    return error;
  }
  const std::string to_path = JoinHostPath(directory.host_path, to_name);
  if (!(IdentityOfFd(created->directory.get()) == directory.identity)) {
    return s.Failed(DosError::kNotSameDevice, "renaming", to_path,
                    "another directory");
  }
  // The entry renamed is the very file this run created, and what it
  // replaces is a plain file that may be written.
  struct stat st;
  if (fstatat(created->directory.get(), created->host_name.c_str(), &st,
              AT_SYMLINK_NOFOLLOW) != 0 ||
      !(IdentityOf(st) == created->identity)) {
    return s.Failed(DosError::kAccessDenied, "renaming", created->host_name,
                    "not the file this run created");
  }
  if (fstatat(directory.fd, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* why = WhyNotReplaceable(st)) {
      return s.Failed(DosError::kAccessDenied, "renaming onto", to_path, why);
    }
  } else if (errno != ENOENT) {
    return s.FailedCall(errno, "renaming onto", to_path);
  }
  if (renameat(created->directory.get(), created->host_name.c_str(),
               directory.fd, to_name.c_str()) != 0) {
    return s.FailedCall(errno, "renaming onto", to_path);
  }
  s.listings.Forget(directory.identity);
  s.EndTemporary(from);
  created->path.assign(to);
  created->host_name = to_name;
  return DosError::kNone;
}

DosError HostDos::OpenReplace(std::string_view path, bool exclusive,
                              FileHandle& handle) {
  State& s = *state_;
  s.detail.clear();
  if (DeviceNamed(path) != DeviceName::kNone) {
    return OpenDevice(path, handle);
  }
  OpenDirectory directory;
  std::string host_name;
  if (const DosError error =
          s.LocateFile("creating", path, directory, host_name);
      error != DosError::kNone) {
    return error;
  }
  int fd = -1;
  if (const DosError error =
          OpenHostFileReplace(directory.fd, host_name, exclusive, fd);
      error != DosError::kNone) {
    const int saved = errno;
    return s.Failed(error, "creating",
                    JoinHostPath(directory.host_path, host_name),
                    error == DosError::kFileExists
                        ? "an entry of that name appeared"
                        : WhyNotWritable(directory.fd, host_name, saved));
  }
  // Remember the file by the path that made it, in the directory that
  // holds it, for every later open of that path.
  UniqueFd held(dup(directory.fd));
  if (held.valid()) {
    State::CreatedFile* known = s.FindCreated(path);
    if (known == nullptr) known = &s.created_files.emplace_back();
    known->path.assign(path);
    known->directory = std::move(held);
    known->directory_path = directory.host_path;
    known->host_name = host_name;
    known->identity = IdentityOfFd(fd);
    known->pin.Reset(openat(directory.fd, host_name.c_str(),
                            O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  // The directory now holds a file that grows as the run goes: a listing
  // of it made ahead would show it too early or too small.
  s.listings.Forget(directory.identity);
  s.open_files.emplace(fd, JoinHostPath(directory.host_path, host_name));
  handle = fd;
  return DosError::kNone;
}

DosError HostDos::OpenAppend(std::string_view path, FileHandle& handle) {
  State& s = *state_;
  s.detail.clear();
  if (DeviceNamed(path) != DeviceName::kNone) {
    return OpenDevice(path, handle);
  }
  int fd = -1;
  std::string host_path;
  if (State::CreatedFile* created = s.FindCreated(path)) {
    host_path = JoinHostPath(created->directory_path, created->host_name);
    // The file this run made, or nothing: not a file put in its place, nor
    // one at the end of a directory swapped for a link.
    if (const DosError error = OpenHostFileAppend(
            created->directory.get(), created->host_name, fd, false);
        error != DosError::kNone) {
      const int saved = errno;
      return s.Failed(
          error == DosError::kPathNotFound ? DosError::kAccessDenied : error,
          "opening", host_path,
          error == DosError::kPathNotFound
              ? std::string("gone since this run created it")
              : WhyNotWritable(created->directory.get(), created->host_name,
                               saved));
    }
    if (!(IdentityOfFd(fd) == created->identity)) {
      close(fd);
      return s.Failed(DosError::kAccessDenied, "opening", host_path,
                      "not the file this run created");
    }
  } else {
    OpenDirectory directory;
    std::string host_name;
    if (const DosError error =
            s.LocateFile("opening", path, directory, host_name);
        error != DosError::kNone) {
      return error;
    }
    host_path = JoinHostPath(directory.host_path, host_name);
    if (const DosError error = OpenHostFileAppend(directory.fd, host_name, fd);
        error != DosError::kNone) {
      const int saved = errno;
      return s.Failed(error, "opening", host_path,
                      WhyNotWritable(directory.fd, host_name, saved));
    }
    s.listings.Forget(directory.identity);
  }
  s.open_files.emplace(fd, std::move(host_path));
  handle = fd;
  return DosError::kNone;
}

DosError HostDos::OpenTemporary(std::string_view path, FileHandle& handle) {
  CheckInterrupt();
  // No moment has the file made and not yet set to be taken away: a request
  // that comes meanwhile is taken once it is set (a second one then takes it
  // away).
  const SignalsHeldBack held;
  if (const DosError error = OpenReplace(path, /*exclusive=*/true, handle);
      error != DosError::kNone) {
    return error;
  }
  State& s = *state_;
  if (const State::CreatedFile* created = s.FindCreated(path)) {
    SetRemovalAtForcedEnd(created->directory.get(), created->host_name);
    s.temporary.assign(path);
  }
  return DosError::kNone;
}

DosError HostDos::CheckFileTarget(std::string_view path, ExistingEntry accept,
                                  FileTarget& target) {
  State& s = *state_;
  s.detail.clear();
  const auto refused = [&s](DosError error, std::string_view where,
                            std::string_view why) {
    return s.Failed(error, "checking", where, why);
  };
  if (DeviceNamed(path) != DeviceName::kNone) {
    return refused(DosError::kAccessDenied, path, "a DOS device");
  }
  LocatedPath located;
  if (const DosError error = s.drives.Locate(path, located);
      error != DosError::kNone) {
    return refused(error, path, "no such drive");
  }
  if (const NotAFile not_a_file = WhyNotAFile(path, located);
      not_a_file.error != DosError::kNone) {
    return refused(not_a_file.error, path, not_a_file.why);
  }
  OpenDirectory directory;
  if (const DosError error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size() - 1, directory, nullptr);
      error != DosError::kNone) {
    if (const DosError link = s.LinkOnTheWay(error, "checking", located);
        link != DosError::kNone) {
      return link;
    }
    return refused(error, path,
                   error == DosError::kPathNotFound
                       ? "no such directory"
                       : "its directory cannot be entered");
  }
  std::string host_name;
  ResolveHostName(directory.fd, located.components.back(), host_name);
  if (host_name.empty()) {
    return refused(DosError::kPathNotFound, path, "no name");
  }
  target.directory_device = directory.identity.device;
  target.directory_inode = directory.identity.inode;
  target.name = host_name;
  target.exists = false;

  const std::string host_path = JoinHostPath(directory.host_path, host_name);
  struct stat st;
  if (fstatat(directory.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error == ENOENT) return DosError::kNone;
    return s.FailedCall(error, "checking", host_path);
  }
  target.exists = true;
  if (accept == ExistingEntry::kAny) return DosError::kNone;
  if (const char* why = WhyNotReplaceable(st)) {
    return refused(DosError::kAccessDenied, host_path, why);
  }
  if (accept == ExistingEntry::kLoneWritableFile && st.st_nlink != 1) {
    return refused(DosError::kAccessDenied, host_path,
                   "a file with another name (a hard link)");
  }
  return DosError::kNone;
}

DosError HostDos::WriteFile(FileHandle handle, std::string_view bytes) {
  state_->detail.clear();
  const auto open = state_->open_files.find(handle);
  if (open == state_->open_files.end()) return DosError::kInvalidHandle;
  if (const auto device = state_->devices.find(handle);
      device != state_->devices.end()) {
    if (device->second == State::Device::kConsole) {
      state_->console.Write(bytes);
    }
    return DosError::kNone;
  }
  const DosError error = WriteHostFile(handle, bytes);
  if (error != DosError::kNone) {
    const int saved = errno;
    state_->Failed(
        error, "writing", open->second,
        error == DosError::kDiskFull
            ? std::string("no space left, or past the file-size limit")
            : std::string(std::strerror(saved)));
  }
  return error;
}

bool HostDos::IsDeviceName(std::string_view path) {
  return DeviceNamed(path) != DeviceName::kNone;
}

bool HostDos::HandleIsDevice(FileHandle handle) {
  return state_->devices.count(handle) != 0;
}

DosError HostDos::OpenDevice(std::string_view path, FileHandle& handle) {
  const DeviceName device = DeviceNamed(path);
  // A descriptor of its own makes the handle unique; writes never reach it.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return state_->FailedCall(errno, "opening", path);
  }
  state_->devices[fd] = device == DeviceName::kConsole ? State::Device::kConsole
                                                       : State::Device::kNull;
  state_->open_files.emplace(fd, std::string(path));
  handle = fd;
  return DosError::kNone;
}

DosError HostDos::CloseFile(FileHandle handle) {
  State& s = *state_;
  s.detail.clear();
  const auto open = s.open_files.find(handle);
  if (open == s.open_files.end()) return DosError::kInvalidHandle;
  const std::string name = std::move(open->second);
  s.open_files.erase(open);
  if (s.devices.erase(handle) != 0) {
    close(handle);
    return DosError::kNone;
  }
  // The descriptor is gone whatever close says, but a failed close may
  // have lost bytes written before (a network file system writes them
  // back only now): the file is not what the run wrote.
  if (close(handle) == 0) return DosError::kNone;
  const int error = errno;
  const DosError failed = CloseError(error);
  if (failed == DosError::kNone) return failed;
  return s.Failed(failed, "closing", name,
                  failed == DosError::kDiskFull
                      ? std::string("no space left, or over the disk quota")
                      : std::string(std::strerror(error)));
}

}  // namespace plenzor::platform
