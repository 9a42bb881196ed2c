// The roots of the mounts the process sees, for kernels whose statx does
// not mark them (STATX_ATTR_MOUNT_ROOT, Linux 5.8 and later): read once from
// /proc/self/mountinfo, each mount point taken by its device and inode; and
// the source of a device's mount, where its file system can be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_identity.h"

namespace plenzor::platform {

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string UndoOctalEscapes(std::string_view escaped);

// The mount points of a mountinfo text (field 5 of each line), with its
// octal escapes ("\040" for a blank) undone.
std::vector<std::string> MountPoints(std::string_view mountinfo);

// Whether a directory is the root of a mount, by the mount table read at
// the first call.
bool IsMountRootByTable(const FileIdentity& identity);

// What the first mount of a device (its major and minor number, as in
// field 3) is in a mountinfo text: its file system type and its source (a
// device path for a block device), escapes undone; none when no line has
// the device.
struct MountSource {
  std::string type;
  std::string source;
};
std::optional<MountSource> MountSourceOf(std::string_view mountinfo,
                                         unsigned major, unsigned minor);

}  // namespace plenzor::platform
