/*
 * Joins a parsed DOS path to the current directory of its drive and tells why the result names no
 * file. WhyNotAFile reads the flags ResolveOnDrive left, so that runs first.
 */
#include "platform/drive_path.h"

namespace plenzor::platform {

void ResolveOnDrive(const DosPath& parsed,
                    const std::vector<std::string>& current,
                    DrivePath& resolved) {
  resolved.components.clear();
  // An upper bound, since ".." only shrinks the list.
  resolved.components.reserve((parsed.absolute ? 0 : current.size()) +
                              parsed.components.size());
  if (!parsed.absolute) {
    resolved.components.assign(current.begin(), current.end());
  }
  ApplyComponents(resolved.components, parsed.components);
  resolved.has_wildcard = parsed.has_wildcard;
  resolved.ends_with_name = !parsed.components.empty() &&
                            parsed.components.back() != ".." &&
                            !resolved.components.empty();
}

NotAFile WhyNotAFile(std::string_view text, const DrivePath& resolved) {
  if (resolved.has_wildcard) return {DosError::kPathNotFound, "a wildcard"};
  // Both "" and "F:" end up here; only the empty text has no name.
  if (!resolved.ends_with_name) {
    return text.empty() ? NotAFile{DosError::kPathNotFound, "no name"}
                        : NotAFile{DosError::kAccessDenied, "a directory"};
  }
  return {};
}

}  // namespace plenzor::platform
