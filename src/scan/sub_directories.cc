/*
 * Gathers a directory's sub-directory names through one DOS call, drops the dot entries, and tells
 * a search that simply ran out from one that failed.
 */
#include "scan/sub_directories.h"

namespace plenzor::scan {

bool IsSelfOrParent(std::string_view name) {
  return name == "." || name == "..";
}

bool SearchFoundNoMore(platform::DosError error) {
  return error == platform::DosError::kNoMoreFiles ||
         error == platform::DosError::kFileNotFound;
}

void ListSubDirectories(platform::Dos& dos, std::string_view pattern,
                        std::vector<std::string>& names,
                        platform::DosError& failure) {
  failure = platform::DosError::kNone;
  names.clear();
  const platform::DosResult error =
      dos.FindSubDirectories(pattern, kSearchDirectories, names);
  std::erase_if(names, IsSelfOrParent);
  // Both end-of-search codes leave failure at kNone, so a directory without sub-directories is no
  // error.
  if (error != platform::DosError::kNone && !SearchFoundNoMore(error.error())) {
    failure = error.error();
  }
}

}  // namespace plenzor::scan
