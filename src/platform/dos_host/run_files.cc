#include "platform/dos_host/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_host/device_names.h"
#include "platform/dos_host/interrupt.h"
#include "platform/drive_path.h"
#include "platform/linux/host_errors.h"

namespace plenzor::platform {
namespace {

// Why an open of `name` for writing was refused, for the failure's detail.
// How CheckFileTarget says a file's directory could not be reached.
const char* UnreachedDirectory(DosError error) {
  return error == DosError::kPathNotFound ? "no such directory"
                                          : "its directory cannot be entered";
}

}  // namespace

RunFiles::~RunFiles() {
  ClearRemovalAtForcedEnd();  // its directory's descriptor goes now
  for (const auto& [fd, name] : open_files_) close(fd);
}

RunFiles::CreatedFile* RunFiles::FindCreated(std::string_view path) {
  for (CreatedFile& file : created_files_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void RunFiles::EndTemporary(std::string_view path) {
  if (temporary_.empty() || path != temporary_) return;
  ClearRemovalAtForcedEnd();
  temporary_.clear();
}

DosResult RunFiles::LinkOnTheWay(DosError error, std::string_view doing,
                                 const LocatedPath& located) {
  if (error != DosError::kPathNotFound) return DosError::kNone;
  const std::string link = LinkWhereResolveStopped(
      *located.drive, located.components, located.components.size() - 1);
  if (link.empty()) return DosError::kNone;
  return Failed(DosError::kAccessDenied, doing, link, "a symbolic link");
}

DosResult RunFiles::LocateFile(std::string_view doing, std::string_view path,
                               OpenDirectory& directory, std::string& host_name,
                               const char* (*directory_reason)(DosError)) {
  LocatedPath located;
  if (const DosError error = drives_.Locate(path, located);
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
    if (const DosResult link = LinkOnTheWay(error, doing, located);
        link != DosError::kNone) {
      return link;
    }
    return Failed(error, doing, path, directory_reason(error));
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

DosResult RunFiles::ResolveFile(std::string_view path, ResolvedFile& resolved) {
  if (DeviceNamed(path) != DeviceName::kNone) {
    return Failed(DosError::kAccessDenied, "opening", path, "a DOS device");
  }
  OpenDirectory directory;
  std::string host_name;
  if (const DosResult error = LocateFile("opening", path, directory, host_name);
      error != DosError::kNone) {
    return error;
  }
  // Opened for reading (the walk's may be O_PATH), so it can be synced.
  resolved.directory.Reset(
      openat(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!resolved.directory.valid()) {
    return FailedCall(errno, "opening", directory.host_path);
  }
  resolved.directory_path = directory.host_path;
  resolved.name = std::move(host_name);
  // The directory gains files the listings made ahead would not show.
  listings_.Forget(directory.identity);
  return DosError::kNone;
}

DosResult RunFiles::DeleteFile(std::string_view path) {
  if (DeviceNamed(path) != DeviceName::kNone) {
    return Failed(DosError::kAccessDenied, "deleting", path, "a device");
  }
  OpenDirectory directory;
  std::string host_name;
  if (const DosResult error =
          LocateFile("deleting", path, directory, host_name);
      error != DosError::kNone) {
    return error;
  }
  const std::string host_path = JoinHostPath(directory.host_path, host_name);
  struct stat st;
  if (fstatat(directory.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailedCall(errno, "deleting", host_path);
  }
  // Only a file the run may write over is taken away: never a symbolic
  // link (nor what it names), a directory, a device, FIFO or socket, or a
  // read-only file.
  if (const char* why = WhyNotReplaceable(st)) {
    return Failed(DosError::kAccessDenied, "deleting", host_path, why);
  }
  if (unlinkat(directory.fd, host_name.c_str(), 0) != 0) {
    return FailedCall(errno, "deleting", host_path);
  }
  EndTemporary(path);
  return DosError::kNone;
}

DosResult RunFiles::RenameFile(std::string_view from, std::string_view to) {
  // The last step of a write: a request to stop that came while the file
  // was written stops it here, before the file is put in place.
  CheckInterrupt();
  if (DeviceNamed(from) != DeviceName::kNone ||
      DeviceNamed(to) != DeviceName::kNone) {
    return Failed(DosError::kAccessDenied, "renaming onto", to, "a device");
  }
  CreatedFile* created = FindCreated(from);
  if (created == nullptr) {
    return Failed(DosError::kAccessDenied, "renaming", from,
                  "not a file this run created");
  }
  OpenDirectory directory;
  std::string to_name;
  if (const DosResult error =
          LocateFile("renaming onto", to, directory, to_name);
      error != DosError::kNone) {
    return error;
  }
  const std::string to_path = JoinHostPath(directory.host_path, to_name);
  if (!(IdentityOfFd(created->directory.get()) == directory.identity)) {
    return Failed(DosError::kNotSameDevice, "renaming", to_path,
                  "another directory");
  }
  // The entry renamed is the very file this run created, and what it
  // replaces is a plain file that may be written.
  struct stat st;
  if (fstatat(created->directory.get(), created->host_name.c_str(), &st,
              AT_SYMLINK_NOFOLLOW) != 0 ||
      !(IdentityOf(st) == created->identity)) {
    return Failed(DosError::kAccessDenied, "renaming", created->host_name,
                  "not the file this run created");
  }
  if (fstatat(directory.fd, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* why = WhyNotReplaceable(st)) {
      return Failed(DosError::kAccessDenied, "renaming onto", to_path, why);
    }
  } else if (errno != ENOENT) {
    return FailedCall(errno, "renaming onto", to_path);
  }
  if (renameat(created->directory.get(), created->host_name.c_str(),
               directory.fd, to_name.c_str()) != 0) {
    return FailedCall(errno, "renaming onto", to_path);
  }
  listings_.Forget(directory.identity);
  EndTemporary(from);
  created->path.assign(to);
  created->host_name = to_name;
  return DosError::kNone;
}

DosResult RunFiles::OpenReplace(std::string_view path, bool exclusive,
                                FileHandle& handle) {
  if (DeviceNamed(path) != DeviceName::kNone) {
    return OpenDevice(path, handle);
  }
  OpenDirectory directory;
  std::string host_name;
  if (const DosResult error =
          LocateFile("creating", path, directory, host_name);
      error != DosError::kNone) {
    return error;
  }
  int fd = -1;
  if (const DosResult made =
          OpenHostFileReplace(directory.fd, host_name, exclusive, fd);
      !made.ok()) {
    return Failed(made.error(), "creating",
                  JoinHostPath(directory.host_path, host_name), made.detail());
  }
  // Remember the file by the path that made it, in the directory that
  // holds it, for every later open of that path.
  UniqueFd held(dup(directory.fd));
  if (held.valid()) {
    CreatedFile* known = FindCreated(path);
    if (known == nullptr) known = &created_files_.emplace_back();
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
  listings_.Forget(directory.identity);
  open_files_.emplace(fd, JoinHostPath(directory.host_path, host_name));
  handle = fd;
  return DosError::kNone;
}

DosResult RunFiles::OpenAppend(std::string_view path, FileHandle& handle) {
  if (DeviceNamed(path) != DeviceName::kNone) {
    return OpenDevice(path, handle);
  }
  int fd = -1;
  std::string host_path;
  if (CreatedFile* created = FindCreated(path)) {
    host_path = JoinHostPath(created->directory_path, created->host_name);
    // The file this run made, or nothing: not a file put in its place, nor
    // one at the end of a directory swapped for a link.
    if (const DosResult opened = OpenHostFileAppend(
            created->directory.get(), created->host_name, fd, false);
        !opened.ok()) {
      if (opened == DosError::kPathNotFound) {
        return Failed(DosError::kAccessDenied, "opening", host_path,
                      "gone since this run created it");
      }
      return Failed(opened.error(), "opening", host_path, opened.detail());
    }
    if (!(IdentityOfFd(fd) == created->identity)) {
      close(fd);
      return Failed(DosError::kAccessDenied, "opening", host_path,
                    "not the file this run created");
    }
  } else {
    OpenDirectory directory;
    std::string host_name;
    if (const DosResult error =
            LocateFile("opening", path, directory, host_name);
        error != DosError::kNone) {
      return error;
    }
    host_path = JoinHostPath(directory.host_path, host_name);
    if (const DosResult opened =
            OpenHostFileAppend(directory.fd, host_name, fd);
        !opened.ok()) {
      return Failed(opened.error(), "opening", host_path, opened.detail());
    }
    listings_.Forget(directory.identity);
  }
  open_files_.emplace(fd, std::move(host_path));
  handle = fd;
  return DosError::kNone;
}

DosResult RunFiles::OpenTemporary(std::string_view path, FileHandle& handle) {
  CheckInterrupt();
  // No moment has the file made and not yet set to be taken away: a request
  // that comes meanwhile is taken once it is set (a second one then takes it
  // away).
  const SignalsHeldBack held;
  if (const DosResult error = OpenReplace(path, /*exclusive=*/true, handle);
      error != DosError::kNone) {
    return error;
  }
  if (const CreatedFile* created = FindCreated(path)) {
    SetRemovalAtForcedEnd(created->directory.get(), created->host_name);
    temporary_.assign(path);
  }
  return DosError::kNone;
}

DosResult RunFiles::CheckFileTarget(std::string_view path, ExistingEntry accept,
                                    FileTarget& target) {
  const auto refused = [](DosError error, std::string_view where,
                          std::string_view why) {
    return Failed(error, "checking", where, why);
  };
  if (DeviceNamed(path) != DeviceName::kNone) {
    return refused(DosError::kAccessDenied, path, "a DOS device");
  }
  OpenDirectory directory;
  std::string host_name;
  if (const DosResult error = LocateFile("checking", path, directory, host_name,
                                         UnreachedDirectory);
      error != DosError::kNone) {
    return error;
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
    return FailedCall(error, "checking", host_path);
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

DosResult RunFiles::WriteFile(FileHandle handle, std::string_view bytes) {
  const auto open = open_files_.find(handle);
  if (open == open_files_.end()) return DosError::kInvalidHandle;
  if (const auto device = devices_.find(handle); device != devices_.end()) {
    if (device->second == Device::kConsole) console_.Write(bytes);
    return DosError::kNone;
  }
  const DosResult written = WriteHostFile(handle, bytes);
  if (written.ok()) return written;
  return Failed(written.error(), "writing", open->second, written.detail());
}

DosResult RunFiles::OpenDevice(std::string_view path, FileHandle& handle) {
  const DeviceName device = DeviceNamed(path);
  // A descriptor of its own makes the handle unique; writes never reach it.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return FailedCall(errno, "opening", path);
  }
  devices_[fd] =
      device == DeviceName::kConsole ? Device::kConsole : Device::kNull;
  open_files_.emplace(fd, std::string(path));
  handle = fd;
  return DosError::kNone;
}

DosResult RunFiles::CloseFile(FileHandle handle) {
  const auto open = open_files_.find(handle);
  if (open == open_files_.end()) return DosError::kInvalidHandle;
  const std::string name = std::move(open->second);
  open_files_.erase(open);
  if (devices_.erase(handle) != 0) {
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
  return Failed(failed, "closing", name,
                failed == DosError::kDiskFull
                    ? std::string("no space left, or over the disk "
                                  "quota")
                    : std::string(std::strerror(error)));
}

}  // namespace plenzor::platform
