// The DOS extended error code for a failed host call.
#pragma once

#include <cstdint>

namespace plenzor::platform {

// ENOENT is "file not found" (2); a caller that knows the missing part was a
// directory gives 3 itself.
uint16_t DosErrorFromErrno(int error);

}  // namespace plenzor::platform
