/*
 * Maps errno from a host call to a DOS extended error code in one switch, so that several host
 * causes share a code.
 */
#include "platform/host/host_errors.h"

#include <cerrno>

#include "platform/dos.h"

namespace plenzor::platform {

uint16_t DosErrorFromErrno(int error) {
  switch (error) {
    // Zero passes through as success, so a result can be converted without testing it first.
    case 0:
      return dos_error::kNone;
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:  // a symbolic link as the last component
    case ETXTBSY:
      return dos_error::kAccessDenied;
    case EEXIST:
      return dos_error::kFileExists;
    case EROFS:
      return dos_error::kWriteProtected;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
      return dos_error::kDiskFull;
    case EBADF:
      return dos_error::kInvalidHandle;
    case ENOMEM:
      return dos_error::kInsufficientMemory;
    // Errors without a DOS counterpart above end up here.
    default:
      return dos_error::kGeneralFailure;
  }
}

}  // namespace plenzor::platform
