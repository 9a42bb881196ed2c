// The names no report file may have: empty, or holding a wildcard.
#pragma once

#include <string_view>

namespace plenzor::report {

inline bool IsBadFileName(std::string_view name) {
  return name.empty() || name.find_first_of("*?") != name.npos;
}

}  // namespace plenzor::report
