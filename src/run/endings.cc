/*
 * Maps each Ending to the process's exit status, 0 to 6.
 */
#include "run/endings.h"

namespace plenzor {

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
  // Reached only by a value that is none of the enumerators.
  return 6;
}

}  // namespace plenzor
