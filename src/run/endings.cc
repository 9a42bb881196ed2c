/*
 * Maps each ending of a run to its exit status and words the line for an exception that escaped
 * them.
 */
#include "run/endings.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "common/run_time_error.h"

namespace plenzor {
namespace {

ErrorNumber NumberOfCurrentException() {
  try {
    // Rethrows the exception being handled to test its type; outside a handler this calls
    // std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return ErrorNumber::kOutOfMemory;
  } catch (...) {
    return ErrorNumber::kInternalError;
  }
}

}  // namespace

int ExitStatus(Ending ending) {
  switch (ending) {
    case Ending::kNormal:
      return 0;
    case Ending::kNormalWithOmissions:
      return 1;
    case Ending::kUsage:
      return 2;
    case Ending::kVolumePathFailure:
      return 3;
    case Ending::kFarExit:
      return 4;
    case Ending::kRootSubDirsTrap:
      return 5;
    case Ending::kUntrappedFailure:
      return 6;
  }
  return 6;
}

std::string_view EscapedFailureLine(EscapedFailureBuffer& line) {
  constexpr std::string_view kError = "Error ";
  std::copy(kError.begin(), kError.end(), line);
  // One byte is held back for the line end: 16 less 6 for the prefix leaves 9 for digits.
  char* end = std::to_chars(line + kError.size(), line + sizeof line - 1,
                            NumberOf(NumberOfCurrentException()))
                  .ptr;
  *end++ = '\n';
  // The view points into the caller's buffer and has no terminating null.
  return {line, static_cast<size_t>(end - line)};
}

}  // namespace plenzor
