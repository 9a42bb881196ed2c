/*
 * Builds the default sub-directory search from the class's own FindFirst, FindNext and
 * EntryAttribute.
 */
#include "platform/dos.h"

namespace plenzor::platform {

DosResult Dos::FindSubDirectories(std::string_view pattern, uint8_t attributes,
                                  std::vector<std::string>& names) {
  names.clear();
  std::string name;
  DosResult error = FindFirst(pattern, attributes, name);
  // An empty name ends the loop as well, and kNone is then the result.
  for (; error == DosError::kNone && !name.empty(); error = FindNext(name)) {
    if (EntryAttribute() == kAttrDirectory) names.push_back(name);
  }
  return error;
}

}  // namespace plenzor::platform
