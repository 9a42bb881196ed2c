// Run-time failures and the far exit, as C++ exceptions, and the numbers
// they carry. Only the run driver's level catches them (and the one local
// trap of GetRootSubDirs); see endings.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/dos_error.h"
#include "common/dos_result.h"
#include "common/program_error.h"

namespace plenzor {

// The error address: a stable number for the place that failed.
// docs/reference.md lists them.
enum class FailurePlace : uint32_t {
  kNone = 0,
  kChangeToDriveRoot = 100,
  kRootSubDirAttribute = 200,
  kRootSubDirSearch = 210,
  kDiskSpaceCharge = 300,
  kReportBadName = 400,
  kReportDelete = 410,
  kReportCreate = 420,
  kReportAppend = 430,
  kReportWrite = 440,
  kReportClose = 450,
  kExportBadName = 460,
  kExportCreate = 470,
  kExportWrite = 480,
  kExportRename = 490,
  kHistoryBadName = 500,
  kHistoryOpen = 510,
  kHistoryAdd = 520,
  kDepthOption = 530,
  kDepthMemory = 540,
};

// Run-time error numbers: the kind of a failure, as the message shows it.
// The DOS extended error codes map onto some of them (ErrorNumberFor).
enum class ErrorNumber : uint16_t {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kDivisionByZero = 11,
  kOutOfPaper = 27,
  kInternalError = 51,
  kFileNotFound = 53,
  kBadFileMode = 54,  // a device name opened for appending
  kDeviceIoError = 57,
  kDiskFull = 61,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kRenameAcrossDisks = 74,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  // This number and all above it are never caught by a trap.
  kFirstUntrappable = 241,
};

constexpr uint16_t NumberOf(ErrorNumber number) {
  return static_cast<uint16_t>(number);
}

// A failure carries what the host said about it, taken when it was
// raised: the line after the failure message ("deleting /srv/R.DAT: a
// read-only file"), or empty when nothing is known. It never comes from an
// earlier call.
struct RunTimeError : ProgramError {
  RunTimeError(ErrorNumber error_number, FailurePlace failure_place,
               std::string failure_detail)
      : ProgramError("run-time error"),
        number(error_number),
        place(failure_place),
        detail(std::move(failure_detail)) {}
  ErrorNumber number;
  FailurePlace place;
  std::string detail;
  uint32_t address() const { return static_cast<uint32_t>(place); }
};

// Esc during a scan: every level between the scan and the run driver is
// left at once.
struct FarExit : ProgramError {
  FarExit() : ProgramError("far exit") {}
};

// The trap of GetRootSubDirs has shown its line; the run ends.
struct RunEndedByTrap : ProgramError {
  RunEndedByTrap() : ProgramError("run ended by the trap") {}
};

// The run-time error number of a DOS extended error code.
ErrorNumber ErrorNumberFor(DosError error);

[[noreturn]] void RaiseRunTimeError(ErrorNumber number, FailurePlace place,
                                    std::string detail = {});
// The failure of a DOS service, by the number of its extended error code,
// with what the service said about it as the detail.
[[noreturn]] void RaiseDosError(const DosResult& failed, FailurePlace place);
// The same for a file's write or close, where a full disk (39) is error 61.
[[noreturn]] void RaiseFileWriteError(const DosResult& failed,
                                      FailurePlace place);

}  // namespace plenzor
