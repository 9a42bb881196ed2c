/*
 * Turns failed DOS services into thrown RunTimeErrors. The DOS code picks the run-time number from
 * a table, while the place and the service's own words pass into the exception as they are. Failed
 * writes and closes go through a variant that tells a full disk apart before the table is asked.
 */
#include "common/run_time_error.h"

#include <utility>

namespace plenzor {

ErrorNumber ErrorNumberFor(DosError error) {
  using N = ErrorNumber;
  // Index: DOS extended error code 0..33; every code above 33 gives 75.
  static constexpr ErrorNumber kTable[34] = {
      N::kInternalError,     N::kPathFileAccessError, N::kFileNotFound,
      N::kPathNotFound,      N::kTooManyFiles,        N::kPathFileAccessError,
      N::kInternalError,     N::kFirstUntrappable,    N::kOutOfMemory,
      N::kFirstUntrappable,  N::kFirstUntrappable,    N::kInternalError,
      N::kInternalError,     N::kInternalError,       N::kDeviceUnavailable,
      N::kDeviceUnavailable, N::kPathFileAccessError, N::kRenameAcrossDisks,
      N::kFileNotFound,      N::kPermissionDenied,    N::kDeviceUnavailable,
      N::kDiskNotReady,      N::kInternalError,       N::kDiskMediaError,
      N::kInternalError,     N::kDiskMediaError,      N::kDiskMediaError,
      N::kDiskMediaError,    N::kOutOfPaper,          N::kDiskMediaError,
      N::kDiskMediaError,    N::kDeviceIoError,       N::kPermissionDenied,
      N::kPermissionDenied};
  const auto code = static_cast<uint16_t>(error);
  // The code is unsigned, so this one test keeps the index within the 34 entries: 32 reads the
  // entry for error 70, while 80 never reaches the table.
  if (code > 33) return N::kPathFileAccessError;
  return kTable[code];
}

void RaiseRunTimeError(ErrorNumber number, FailurePlace place,
                       std::string detail) {
  throw RunTimeError{number, place, std::move(detail)};
}

void RaiseDosError(const DosResult& failed, FailurePlace place) {
  throw RunTimeError{ErrorNumberFor(failed.error()), place, failed.detail()};
}

void RaiseFileWriteError(const DosResult& failed, FailurePlace place) {
  // Tested ahead of the table, which ends at 33 and would turn 39 into 75, the same number as a
  // denied access.
  throw RunTimeError{failed.error() == DosError::kDiskFull
                         ? ErrorNumber::kDiskFull
                         : ErrorNumberFor(failed.error()),
                     place, failed.detail()};
}

}  // namespace plenzor
