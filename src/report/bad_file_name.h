// The names no report file may have: empty, holding a wildcard, or with a
// name in it that decodes to a path (such as "%2E%2E%2Fup").
#pragma once

#include <string_view>

#include "platform/dos_path.h"
#include "platform/name_escape.h"

namespace plenzor::report {

inline bool IsBadFileName(std::string_view name) {
  if (name.empty() || platform::HasWildcard(name)) return true;
  std::string_view path = name;
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  for (const std::string_view component : platform::SplitPath(path)) {
    if (platform::DecodesToNoName(component)) return true;
  }
  return false;
}

}  // namespace plenzor::report
