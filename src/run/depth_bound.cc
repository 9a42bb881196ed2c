/*
 * Asks the server for the volume's entry counts, turns the entries in use into a worst-case size
 * with report::KeptBytesBound, and returns silently or raises an error that carries the figures.
 */
#include "run/depth_bound.h"

#include <string>

#include "common/run_time_error.h"
#include "netware/volume_entries.h"
#include "report/directory_usage.h"

namespace plenzor {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Whole MiB, rounded up: an estimate is never shown smaller than it is.
std::string MiBText(uint64_t bytes) {
  // Rounding after the division cannot overflow; 1048577 bytes give 2.
  return std::to_string(bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0)) + " MiB";
}

}  // namespace

void CheckDepthBound(netware::ShellGateway& gateway, uint16_t DirHandle,
                     int depth) {
  if (depth < 2) return;
  netware::VolumeEntries entries;
  uint16_t CCode = 0;
  netware::GetVolumeEntries(gateway, DirHandle, entries, CCode);
  if (CCode != 0 || entries.total == 0) return;
  // Unsigned subtraction would wrap: 1001 free of 1000 would give 2^64 - 1 in use, so that case
  // counts as 0.
  const uint64_t in_use =
      entries.free < entries.total ? entries.total - entries.free : 0;
  const uint64_t estimate = report::KeptBytesBound(in_use, depth);
  if (estimate <= kKeptDirectoriesBound) return;
  RaiseRunTimeError(
      ErrorNumber::kOutOfMemory, FailurePlace::kDepthMemory,
      "/D:" + std::to_string(depth) + " could keep up to " + MiBText(estimate) +
          " of directories here (" + std::to_string(in_use) +
          " files and directories on the volume), more than " +
          MiBText(kKeptDirectoriesBound) + ": give a smaller depth");
}

}  // namespace plenzor
