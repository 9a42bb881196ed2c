/*
 * Joins server paths from a prefix and a DOS path, and computes the joined length without building
 * the string.
 */
#include "scan/server_path.h"

namespace plenzor::scan {

std::string ServerPathBelow(std::string_view prefix, std::string_view below,
                            std::string_view name) {
  std::string joined;
  AppendServerPathBelow(joined, prefix, below, name);
  return joined;
}

void AppendServerPathBelow(std::string& out, std::string_view prefix,
                           std::string_view below, std::string_view name) {
  out += prefix;
  if (!prefix.empty() && prefix.back() != ':' && prefix.back() != '/') {
    out += '/';
  }
  // With a name, the backslash stays as the separator: "PUBLIC\" and "X" give "PUBLIC/X".
  if (name.empty() && !below.empty() && below.back() == '\\') {
    below.remove_suffix(1);
  }
  const size_t start = out.size();
  out += below;
  out += name;
  // Starts past the prefix, so only what came from below and name is changed.
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
}

// Must keep to the same conditions as AppendServerPathBelow: "SYS:USERS/JOE" and "PUBLIC\" without
// a name give 13 + 7 - 1 + 1 = 20.
size_t ServerPathSizeBelow(std::string_view prefix, std::string_view below,
                           std::string_view name) {
  size_t size = prefix.size() + below.size() + name.size();
  if (name.empty() && !below.empty() && below.back() == '\\') --size;
  if (!prefix.empty() && prefix.back() != ':' && prefix.back() != '/') ++size;
  return size;
}

std::string RootScanPath(std::string_view VolumePath) {
  return std::string(VolumePath) + "/*";
}

}  // namespace plenzor::scan
