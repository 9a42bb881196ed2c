// Remembers how the components of the last directory path resolved below a
// root map to host paths, so that a walk going one level down, or on to a
// sibling, looks up only the names that changed, not the whole path again.
#pragma once

#include "platform/dos.h"
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plenzor::platform {

class PathMemo {
 public:
  // Finds one DOS name below the host directory parent: sets host_name and
  // child_path and returns 0, or returns the caller's error code.
  using ResolveOne =
      std::function<DosError(const std::string& parent, std::string_view dos_name,
                             std::string& host_name, std::string& child_path)>;

  // Resolves names below root. host_path becomes the host path of the last
  // one (root when there are none); spelled, when given, the escaped host
  // spelling of each. On an error the names before the failing one stay
  // remembered.
  DosError Resolve(const std::string& root,
                   const std::vector<std::string_view>& names,
                   const ResolveOne& resolve_one, std::string& host_path,
                   std::vector<std::string>* spelled);

 private:
  struct Step {
    std::string dos_name;
    std::string spelled;
    std::string host_path;
  };
  std::string root_;
  std::vector<Step> steps_;
};

}  // namespace plenzor::platform
