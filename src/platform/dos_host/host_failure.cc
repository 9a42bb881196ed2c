/*
 * Turns a failed DOS service into a DosResult whose text names the action, the path and the
 * reason, with the wrappers supplying the reason from errno or from the DOS error.
 */
#include "platform/dos_host/host_failure.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/linux/host_files.h"
#include "platform/name_escape.h"

namespace plenzor::platform {

DosResult Failed(DosError error, std::string_view doing,
                 std::string_view host_path, std::string_view reason) {
  std::string text(doing);
  text += ' ';
  // Only the path goes through ShowInMessage; doing and reason are added as given.
  text += ShowInMessage(host_path);
  text += ": ";
  text += reason;
  return {error, std::move(text)};
}

DosResult FailedCall(int error, std::string_view doing,
                     std::string_view host_path) {
  // strerror's buffer may be overwritten by a later call, but Failed copies the text before it
  // returns.
  return Failed(DosErrorFromErrno(error), doing, host_path,
                std::strerror(error));
}

DosResult FailedLookup(DosError error, std::string_view doing,
                       std::string_view path) {
  return Failed(error, doing, path, LookupReason(error));
}

const char* LookupReason(DosError error) {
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
    // kPathNotFound lands here, as when ChangeDirectory gets an empty path or a wildcard, and so
    // does every value not listed above.
    default:
      return "no such directory";
  }
}

}  // namespace plenzor::platform
