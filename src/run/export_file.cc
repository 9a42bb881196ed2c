#include "run/export_file.h"

#include "common/run_time_error.h"
#include "platform/ascii_case.h"
#include "report/bad_file_name.h"

namespace plenzor {
namespace {

using platform::DosError;

// Attributes that make a name one the export may not replace: a
// directory, a system entry (a device, FIFO or socket), a read-only file.
constexpr uint8_t kNotReplaceable = 0x10 | 0x04 | 0x01;
constexpr uint8_t kSearchAll = 0x16;

// A full disk is error 61, as for the report; the host's reason is still
// said on the next line.
[[noreturn]] void RaiseExportError(DosError error, FailurePlace place) {
  if (error == DosError::kDiskFull) {
    throw RunTimeError{ErrorNumber::kDiskFull, place, true};
  }
  RaiseDosError(error, place);
}

}  // namespace

ExportFile::ExportFile(platform::Dos& dos, const std::string& name,
                       const std::string& report_place)
    : dos_(dos) {
  if (report::IsBadFileName(name)) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kExportBadName);
  }
  if (const DosError error = dos_.TrueName(name, place_);
      error != DosError::kNone) {
    RaiseExportError(error, FailurePlace::kExportCreate);
  }
  if (platform::AsciiEqualIgnoringCase(place_, report_place)) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kExportBadName);
  }
  temporary_ = place_ + ".PART";
  // A DOS device (NULL:, CONS:, ...) is no file to rename into place.
  if (dos_.IsDeviceName(name) || dos_.IsDeviceName(place_)) {
    RaiseExportError(DosError::kAccessDenied, FailurePlace::kExportCreate);
  }

  uint8_t attribute = 0;
  if (dos_.QueryAttribute(place_, kSearchAll, attribute) == DosError::kNone &&
      (attribute & kNotReplaceable) != 0) {
    RaiseExportError(DosError::kAccessDenied, FailurePlace::kExportCreate);
  }
  // A file can be made beside it: made and taken away again.
  platform::FileHandle handle = 0;
  if (const DosError error = MakeTemporary(handle); error != DosError::kNone) {
    RaiseExportError(error, FailurePlace::kExportCreate);
  }
  dos_.CloseFile(handle);
  dos_.DeleteFile(temporary_);
}

DosError ExportFile::MakeTemporary(platform::FileHandle& handle) {
  // One left by a run that was killed goes first.
  if (const DosError error = dos_.DeleteFile(temporary_);
      error != DosError::kNone && error != DosError::kFileNotFound) {
    return error;
  }
  return dos_.OpenReplace(temporary_, /*exclusive=*/true, handle);
}

void ExportFile::Fail(DosError error, FailurePlace place) {
  dos_.DeleteFile(temporary_);
  RaiseExportError(error, place);
}

void ExportFile::Write(std::string_view contents) {
  platform::FileHandle handle = 0;
  if (const DosError error = MakeTemporary(handle); error != DosError::kNone) {
    RaiseExportError(error, FailurePlace::kExportCreate);
  }
  if (const DosError error = dos_.WriteFile(handle, contents);
      error != DosError::kNone) {
    dos_.CloseFile(handle);
    Fail(error, FailurePlace::kExportWrite);
  }
  if (const DosError error = dos_.CloseFile(handle); error != DosError::kNone) {
    Fail(error, FailurePlace::kExportWrite);
  }
  if (const DosError error = dos_.RenameFile(temporary_, place_);
      error != DosError::kNone) {
    Fail(error, FailurePlace::kExportRename);
  }
}

}  // namespace plenzor
