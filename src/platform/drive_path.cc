/*
 * Joins a parsed path to the drive's current directory, then judges from the result and the
 * original text whether it can name a file.
 */
#include "platform/drive_path.h"

namespace plenzor::platform {

void PlaceOnDrive(const DosPath& parsed,
                  const std::vector<std::string>& current, DrivePath& placed) {
  placed.components.clear();
  placed.components.reserve((parsed.absolute ? 0 : current.size()) +
                            parsed.components.size());
  if (!parsed.absolute) {
    placed.components.assign(current.begin(), current.end());
  }
  ApplyComponents(placed.components, parsed.components);
  placed.has_wildcard = parsed.has_wildcard;
  // With USERS, JOE current, ".." leaves USERS, but that was reached by climbing, not named.
  placed.ends_with_name = !parsed.components.empty() &&
                          parsed.components.back() != ".." &&
                          !placed.components.empty();
}

NotAFile WhyNotAFile(std::string_view text, const DrivePath& placed) {
  // Must come first: "F:\A\*.DAT" also ends with a name and would otherwise be accepted.
  if (placed.has_wildcard) return {DosError::kPathNotFound, "a wildcard"};
  if (!placed.ends_with_name) {
    return text.empty() ? NotAFile{DosError::kPathNotFound, "no name"}
                        : NotAFile{DosError::kAccessDenied, "a directory"};
  }
  return {};
}

}  // namespace plenzor::platform
