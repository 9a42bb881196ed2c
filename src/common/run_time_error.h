// Run-time failures and the far exit, as C++ exceptions, and the numbers
// they carry. Only the run driver's level catches them (and the one local
// trap of GetRootSubDirs); see endings.h.
#pragma once

#include <cstdint>

namespace plenzor {

// The error address: a stable number for the place that failed. README
// lists them.
enum class FailurePlace : uint32_t {
  kNone = 0,
  kChangeToDriveRoot = 100,
  kRootSubDirAttribute = 200,
  kDiskSpaceCharge = 300,
  kReportBadName = 400,
  kReportDelete = 410,
  kReportCreate = 420,
  kReportAppend = 430,
  kReportWrite = 440,
  kReportClose = 450,
};

// Run-time error numbers that do not come from DOS.
namespace error_number {
inline constexpr uint16_t kIllegalFunctionCall = 5;
inline constexpr uint16_t kDivisionByZero = 11;
inline constexpr uint16_t kFileNotFound = 53;
inline constexpr uint16_t kDeviceNameForAppend = 54;
inline constexpr uint16_t kDiskFull = 61;
inline constexpr uint16_t kBadFileName = 64;
inline constexpr uint16_t kPathFileAccessError = 75;
inline constexpr uint16_t kPathNotFound = 76;
inline constexpr uint16_t kFirstUntrappable = 241;
}  // namespace error_number

struct RunTimeError {
  uint16_t number;
  FailurePlace place;
  uint32_t address() const { return static_cast<uint32_t>(place); }
};

// Esc during a scan: every level between the scan and the run driver is
// left at once.
struct FarExit {};

// The trap of GetRootSubDirs has shown its line; the run ends.
struct RunEndedByTrap {};

// The run-time error number of a DOS extended error code.
uint16_t ErrorNumberForDosError(uint16_t dos_error);

[[noreturn]] void RaiseRunTimeError(uint16_t number, FailurePlace place);
[[noreturn]] void RaiseDosError(uint16_t dos_error, FailurePlace place);

}  // namespace plenzor
