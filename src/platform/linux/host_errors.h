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

// A directory that could not be opened, entered or listed (an entry's stat
// among them): 5 when the host refused it, 4 when the process is out of
// descriptors, 8 when the host is out of memory, 3 when it is gone, no
// directory, or no longer the one the walk meant (replaced, moved off the
// drive); else 31, a failure of the host (an I/O error).
inline DosError DirectoryError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return DosError::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case ENOMEM:
      return DosError::kInsufficientMemory;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ESTALE:
    case ENAMETOOLONG:
      return DosError::kPathNotFound;
    default:
      return DosError::kGeneralFailure;
  }
}

}  // namespace plenzor::platform
