// How a run ends, and the exit status of each ending. The messages of the
// endings are printed where they happen; this is what the process returns.
#pragma once

#include <string_view>

namespace plenzor {

enum class Ending {
  kNormal,               // the summary; everything was counted
  kNormalWithOmissions,  // the summary, but a directory was skipped or a
                         // scan or lookup answered a completion code
  kUsage,                // the drive argument was not accepted
  kVolumePathFailure,    // "Failure. CCode% ="
  kFarExit,              // Esc: " Exit Far Reached"
  kRootSubDirsTrap,      // " Error #... in GetRootSubDirs"
  kUntrappedFailure,     // "Error n at pgm-ctr: a" on standard error
};

// A malformed drive map or owner file: one line on standard error, before
// the banner.
inline constexpr int kExitBadConfiguration = 7;
// A machine of an MPI job failed or went away: one line on standard error
// says which (rank and host) and why.
inline constexpr int kExitJobFailed = 8;
inline constexpr int kExitSignalBase = 128;  // 128 + the signal's number

int ExitStatus(Ending ending);

// The line of a failure that escaped the run's own endings (out of memory
// while they ran, or a failure of no known kind), with its line end:
// "Error 7" for out of memory, else "Error 51", a failure of the program
// itself. Called in the handler that caught it; made in the buffer,
// without allocating.
using EscapedFailureBuffer = char[16];
std::string_view EscapedFailureLine(EscapedFailureBuffer& line);

}  // namespace plenzor
