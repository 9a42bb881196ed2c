// How the host's refusals of a directory become DOS error codes, written
// once for every place that opens, enters or lists one.
#pragma once

#include <cerrno>

#include "platform/dos.h"

namespace plenzor::platform {

// The process, or the whole system, is out of file descriptors.
inline bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

// A directory that could not be opened, entered or listed: 5 when the host
// refused it, 4 when the process is out of descriptors, else 3.
inline DosError DirectoryError(int error) {
  if (error == EACCES || error == EPERM) return DosError::kAccessDenied;
  if (OutOfDescriptors(error)) return DosError::kTooManyOpenFiles;
  return DosError::kPathNotFound;
}

}  // namespace plenzor::platform
