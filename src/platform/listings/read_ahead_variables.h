// The two variables that tune the listing ahead of the walk, and the
// values they may hold: plain decimal digits, within a range.
//   PLENZOR_THREADS           1 to 256 workers (1: no listing ahead)
//   PLENZOR_READ_AHEAD_BYTES  1 to 1073741824 (1 GiB) bytes of listings
// Anything else (a sign, a blank, a unit, hex, an exponent, nothing) is
// refused before the run starts, as a malformed drive map is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/checked.h"

namespace plenzor::platform {

inline constexpr const char* kThreadsVariable = "PLENZOR_THREADS";
inline constexpr const char* kReadAheadBytesVariable =
    "PLENZOR_READ_AHEAD_BYTES";
inline constexpr uint64_t kMostThreads = 256;
inline constexpr uint64_t kMostReadAheadBytes = uint64_t{1} << 30;

// The whole number from 1 to `most` that `value` spells in decimal digits;
// nullopt for anything else.
std::optional<uint64_t> ParseCount(std::string_view value, uint64_t most);

// Checks a variable that is to hold a count from 1 to `most`: refused, with
// one line naming it, its value and the range, when it is set to anything
// else.
Checked<void> CheckCountVariable(const char* variable, uint64_t most);

// Checks both variables of the environment: refused, with one line naming
// the variable, its value and the range, for the first that is set to
// anything but a number in its range.
Checked<void> CheckReadAheadVariables();

// A variable's value when it is set and valid; nullopt when it is unset
// (or invalid, which CheckReadAheadVariables has refused before).
std::optional<uint64_t> ReadAheadVariable(const char* variable, uint64_t most);

}  // namespace plenzor::platform
