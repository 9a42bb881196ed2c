#include "common/run_time_error.h"

namespace plenzor {

uint16_t ErrorNumberForDosError(uint16_t dos_error) {
  // Index: DOS extended error code 0..33.
  static constexpr uint16_t kTable[34] = {
      51, 75, 53, 76, 67, 75, 51, 241, 7, 241, 241, 51, 51, 51, 68, 68, 75,
      74, 53, 70, 68, 71, 51, 72, 51, 72, 72, 72, 27, 72, 72, 57, 70, 70};
  if (dos_error > 33) return 75;
  return kTable[dos_error];
}

void RaiseRunTimeError(uint16_t number, FailurePlace place) {
  throw RunTimeError{number, place};
}

void RaiseDosError(uint16_t dos_error, FailurePlace place) {
  RaiseRunTimeError(ErrorNumberForDosError(dos_error), place);
}

}  // namespace plenzor
