/*
 * Turns a scan path into a volume index, a host directory and a search pattern. A volume prefix
 * picks the base directory, otherwise the handle's drive does. The names in between are resolved
 * through the memo, and the last component becomes the pattern without being looked up. The volume
 * is set early, so it may have changed even when an error is returned.
 */
#include "platform/server/scan_target.h"

#include <vector>

#include "platform/dos_path.h"
#include "platform/host/host_drives.h"
#include "platform/netware_shell.h"

namespace plenzor::platform {


CompletionCode ResolveScanPath(const DriveMap& drives, const NetworkDrive* handle_drive,
                        std::string_view path, PathMemo& memo,
                        ScanTarget& target) {
  std::string base;
  const size_t colon = path.find(':');
  if (colon != std::string_view::npos) {
    const Volume* volume = drives.FindVolume(path.substr(0, colon));
    if (volume == nullptr) return CompletionCode::kVolumeDoesNotExist;
    // The index is the distance from the first volume, so FindVolume must point into volumes().
    target.volume = static_cast<size_t>(volume - drives.volumes().data());
    base = volume->host_dir;
    path.remove_prefix(colon + 1);
  } else {
    if (handle_drive == nullptr) return CompletionCode::kBadDirectoryHandle;
    target.volume = handle_drive->volume;
    base = handle_drive->host_dir;
  }

  const std::vector<std::string_view> components = SplitPath(path);
  if (components.empty() || components.back() == "..") {
    return CompletionCode::kInvalidPath;  // names a directory, not its files
  }

  // The directory names from the base, ".." done (never above the base).
  std::vector<std::string_view> names;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    if (components[i] != "..") {
      names.push_back(components[i]);
    } else if (!names.empty()) {
      names.pop_back();
    }
  }
  const DosError error = memo.Resolve(
      base, names,
      [](const std::string& parent, std::string_view dos_name,
         std::string& host_name, std::string& child_path) {
        if (!ResolveHostName(parent, dos_name, host_name)) {
          return DosError::kPathNotFound;
        }
        child_path = JoinHostPath(parent, host_name);
        return DosError::kNone;
      },
      target.host_dir, nullptr);
  if (error != DosError::kNone) return CompletionCode::kInvalidPath;
  target.pattern.assign(components.back());
  return CompletionCode::kSuccess;
}

}  // namespace plenzor::platform
