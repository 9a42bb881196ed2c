#include "run/export_file.h"

#include <string>
#include <utility>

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

// A full disk is error 61, as for the report; detail is the host's reason,
// said on the next line (Dos::LastErrorDetail right after the failed call,
// or the check's own words).
[[noreturn]] void RaiseExportError(DosError error, FailurePlace place,
                                   std::string detail) {
  RaiseFileWriteError(error, place, std::move(detail));
}

std::string ExportDetail(std::string_view place, std::string_view why) {
  std::string detail = "exporting to ";
  detail += place;
  detail += ": ";
  detail += why;
  return detail;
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
    RaiseExportError(error, FailurePlace::kExportCreate,
                     dos_.LastErrorDetail());
  }
  if (platform::AsciiEqualIgnoringCase(place_, report_place)) {
    RaiseRunTimeError(ErrorNumber::kBadFileName, FailurePlace::kExportBadName);
  }
  temporary_ = place_ + ".PART";
  // A DOS device (NULL:, CONS:, ...) is no file to rename into place.
  if (dos_.IsDeviceName(name) || dos_.IsDeviceName(place_)) {
    RaiseExportError(DosError::kAccessDenied, FailurePlace::kExportCreate,
                     ExportDetail(place_, "a device"));
  }

  uint8_t attribute = 0;
  if (dos_.QueryAttribute(place_, kSearchAll, attribute) == DosError::kNone &&
      (attribute & kNotReplaceable) != 0) {
    RaiseExportError(
        DosError::kAccessDenied, FailurePlace::kExportCreate,
        ExportDetail(place_, (attribute & 0x10) != 0   ? "a directory"
                             : (attribute & 0x04) != 0 ? "not a regular file"
                                                       : "a read-only file"));
  }
  // A file can be made beside it: made and taken away again.
  platform::FileHandle handle = 0;
  if (const DosError error = MakeTemporary(handle); error != DosError::kNone) {
    RaiseExportError(error, FailurePlace::kExportCreate,
                     dos_.LastErrorDetail());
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

void ExportFile::Fail(DosError error, FailurePlace place, std::string detail) {
  dos_.DeleteFile(temporary_);
  RaiseExportError(error, place, std::move(detail));
}

void ExportFile::Write(std::string_view contents) {
  platform::FileHandle handle = 0;
  if (const DosError error = MakeTemporary(handle); error != DosError::kNone) {
    RaiseExportError(error, FailurePlace::kExportCreate,
                     dos_.LastErrorDetail());
  }
  if (const DosError error = dos_.WriteFile(handle, contents);
      error != DosError::kNone) {
    std::string detail = dos_.LastErrorDetail();
    dos_.CloseFile(handle);
    Fail(error, FailurePlace::kExportWrite, std::move(detail));
  }
  if (const DosError error = dos_.CloseFile(handle); error != DosError::kNone) {
    Fail(error, FailurePlace::kExportWrite, dos_.LastErrorDetail());
  }
  if (const DosError error = dos_.RenameFile(temporary_, place_);
      error != DosError::kNone) {
    Fail(error, FailurePlace::kExportRename, dos_.LastErrorDetail());
  }
}

}  // namespace plenzor
