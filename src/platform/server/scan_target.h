// Turns the path of a Scan File Information request into the host
// directory to list and the DOS pattern to match in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/drive_map.h"
#include "platform/netware_shell.h"
#include "platform/host/host_drives.h"

namespace plenzor::platform {

struct ScanTarget {
  size_t volume = 0;     // index into DriveMap::volumes()
  std::string host_dir;  // the directory whose entries are matched
  std::string pattern;   // the last component, a DOS (escaped) pattern
};

// path: "VOL:" followed by directories joined by "/" or "\" and a final
// pattern, or the same without "VOL:", relative to handle_drive's root
// (nullptr when the request's handle is unknown). Each directory name is
// found with ResolveHostName; "." is skipped and ".." goes up one level but
// never above the volume root (or, for a relative path, the drive root).
// memo keeps the directories resolved last, so consecutive scans of nearby
// directories look up only the names that changed.
// Returns 0, or kVolumeDoesNotExist, kBadDirectoryHandle or kInvalidPath.
CompletionCode ResolveScanPath(const DriveMap& drives, const NetworkDrive* handle_drive,
                        std::string_view path, PathMemo& memo,
                        ScanTarget& target);

}  // namespace plenzor::platform
