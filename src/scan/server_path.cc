#include "scan/server_path.h"

namespace plenzor::scan {

std::string ServerPathBelow(std::string_view prefix, std::string_view below,
                            std::string_view name) {
  std::string path(below);
  if (!name.empty()) {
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

std::string RootScanPath(std::string_view VolumePath) {
  return std::string(VolumePath) + "/*";
}

}  // namespace plenzor::scan
