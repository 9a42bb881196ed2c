/*
 * Builds server paths from DOS paths, and works out their length by the same joining rules without
 * allocating; a change to one must be made in the other.
 */
#include "scan/server_path.h"

namespace plenzor::scan {

std::string ServerPathBelow(std::string_view prefix, std::string_view below,
                            std::string_view name) {
  std::string path(below);
  if (!name.empty()) {
    // No separator is added: "PUBLIC\" and "X" give "PUBLIC/X", but "PUBLIC" and "X" give
    // "PUBLICX".
    path += name;
  } else if (!path.empty() && path.back() == '\\') {
    path.pop_back();
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string joined(prefix);
  if (!joined.empty() && joined.back() != ':' && joined.back() != '/') {
    joined += '/';
  }
  joined += path;
  return joined;
}

size_t ServerPathSizeBelow(std::string_view prefix, std::string_view below,
                           std::string_view name) {
  size_t size = prefix.size() + below.size() + name.size();
  if (name.empty() && !below.empty() && below.back() == '\\') --size;
  // "SYS:USERS/JOE" and "PUBLIC\": 13 + 7 - 1 + 1 = 20.
  if (!prefix.empty() && prefix.back() != ':' && prefix.back() != '/') ++size;
  return size;
}

std::string RootScanPath(std::string_view VolumePath) {
  return std::string(VolumePath) + "/*";
}

}  // namespace plenzor::scan
