// The names no report file may have: empty, or holding a wildcard.
#pragma once

#include <string_view>

#include "platform/dos_path.h"

namespace plenzor::report {

inline bool IsBadFileName(std::string_view name) {
  return name.empty() || platform::HasWildcard(name);
}

}  // namespace plenzor::report
