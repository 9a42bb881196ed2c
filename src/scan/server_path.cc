#include "scan/server_path.h"

namespace plenzor::scan {

std::string JoinServerPath(std::string_view VolumePath,
                           std::string_view below) {
  std::string path(VolumePath);
  if (!path.empty() && path.back() != ':' && path.back() != '/') path += '/';
  path += below;
  return path;
}

std::string ServerScanPath(std::string_view VolumePath,
                           std::string_view directory_path) {
  std::string_view text = directory_path;
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    text.remove_prefix(std::min(text.size(), colon + 2));
  }
  std::string below(text);
  for (char& c : below) {
    if (c == '\\') c = '/';
  }
  return JoinServerPath(VolumePath, below) + "/*";
}

std::string RootScanPath(std::string_view VolumePath) {
  return std::string(VolumePath) + "/*";
}

}  // namespace plenzor::scan
