// The roots of the mounts the process sees, for kernels whose statx does
// not mark them (STATX_ATTR_MOUNT_ROOT, Linux 5.8 and later): read once from
// /proc/self/mountinfo, each mount point taken by its device and inode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_identity.h"

namespace plenzor::platform {

// The mount points of a mountinfo text (field 5 of each line), with its
// octal escapes ("\040" for a blank) undone.
std::vector<std::string> MountPoints(std::string_view mountinfo);

// Whether a directory is the root of a mount, by the mount table read at
// the first call.
bool IsMountRootByTable(const FileIdentity& identity);

}  // namespace plenzor::platform
