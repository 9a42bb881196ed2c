// HostDos: deleting, opening, writing and closing files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host_dos.h"
#include "platform/host/host_dos_state.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_files.h"

namespace plenzor::platform {

namespace {

// The host path of the file a DOS path names. Its directory part must
// exist; the file itself need not (then its name is the one given).
uint16_t LocateFile(HostDrives& drives, std::string_view path, std::string& host_path) {
  LocatedPath located;
  if (const uint16_t error = drives.Locate(path, located)) return error;
  if (located.has_wildcard) return dos_error::kPathNotFound;
  if (!located.ends_with_name) {
    // The drive root, or a path ending in a separator or "..": a directory.
    return path.empty() ? dos_error::kPathNotFound : dos_error::kAccessDenied;
  }
  std::string dir_host;
  if (const uint16_t error =
          ResolveDirectories(*located.drive, located.components,
                             located.components.size() - 1, dir_host, nullptr)) {
    return error;
  }
  std::string host_name;
  ResolveHostName(dir_host, located.components.back(), host_name);
  host_path = JoinHostPath(dir_host, host_name);
  return dos_error::kNone;
}

}  // namespace

uint16_t HostDos::DeleteFile(std::string_view path) {
  std::string host_path;
  if (const uint16_t error = LocateFile(state_->drives, path, host_path)) return error;
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return dos_error::kAccessDenied;
  if (unlink(host_path.c_str()) != 0) return DosErrorFromErrno(errno);
  return dos_error::kNone;
}

uint16_t HostDos::OpenReplace(std::string_view path, bool exclusive,
                              FileHandle& handle) {
  std::string host_path;
  if (const uint16_t error = LocateFile(state_->drives, path, host_path)) return error;
  int fd = -1;
  if (const uint16_t error = OpenHostFileReplace(host_path, exclusive, fd)) return error;
  state_->open_files.insert(fd);
  handle = fd;
  return dos_error::kNone;
}

uint16_t HostDos::OpenAppend(std::string_view path, FileHandle& handle) {
  std::string host_path;
  if (const uint16_t error = LocateFile(state_->drives, path, host_path)) return error;
  int fd = -1;
  if (const uint16_t error = OpenHostFileAppend(host_path, fd)) return error;
  state_->open_files.insert(fd);
  handle = fd;
  return dos_error::kNone;
}

uint16_t HostDos::WriteFile(FileHandle handle, std::string_view bytes) {
  if (state_->open_files.count(handle) == 0) return dos_error::kInvalidHandle;
  return WriteHostFile(handle, bytes);
}

uint16_t HostDos::CloseFile(FileHandle handle) {
  if (state_->open_files.erase(handle) == 0) return dos_error::kInvalidHandle;
  // The descriptor is gone whatever close says; only a late write error
  // (a full disk on a network file system) is worth reporting.
  if (close(handle) != 0 && (errno == ENOSPC || errno == EDQUOT)) {
    return dos_error::kDiskFull;
  }
  return dos_error::kNone;
}

}  // namespace plenzor::platform
