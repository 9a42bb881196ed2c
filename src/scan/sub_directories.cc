#include "scan/sub_directories.h"

namespace plenzor::scan {

bool IsSelfOrParent(std::string_view name) {
  return name == "." || name == "..";
}

std::vector<std::string> ListSubDirectories(platform::Dos& dos,
                                            std::string_view pattern) {
  std::vector<std::string> names;
  std::string name;
  for (platform::DosError error =
           dos.FindFirst(pattern, kSearchDirectories, name);
       error == platform::DosError::kNone && !name.empty();
       error = dos.FindNext(name)) {
    if (dos.EntryAttribute() == platform::kAttrDirectory &&
        !IsSelfOrParent(name)) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace plenzor::scan
