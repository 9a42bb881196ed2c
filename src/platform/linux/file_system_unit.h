// The unit a file system allocates a file's space in, which the disk-space
// charge rounds every file up to: the cluster of an ext4 file system with
// bigalloc, which only its superblock tells (read from the mount's block
// device, found by the mount table or sysfs); elsewhere the fragment size
// statvfs gives, which is the block of ext2/3/4 without bigalloc, XFS, btrfs
// and tmpfs, and the cluster of vfat and exfat.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plenzor::platform {

// The unit an ext2/3/4 superblock (the 1,024 bytes at byte 1,024 of its
// device) gives: the cluster with bigalloc, else the block. 0 when the bytes
// are not such a superblock or its sizes are out of the kernel's range.
uint64_t ExtAllocationUnit(std::span<const uint8_t> superblock);

// The device node name (below /dev) a block device's sysfs uevent text
// gives (DEVNAME=); empty when it gives none or one that leaves /dev.
std::string DeviceNameOfUevent(std::string_view uevent);

// The unit of the file system holding path (links followed: a drive's root,
// as the administrator gave it), whose statvfs is fs. An ext4 superblock
// that cannot be read (not root, a device not found by the mount table)
// leaves the block size statvfs gives.
uint64_t AllocationUnitOf(const char* path, const struct statvfs& fs);

}  // namespace plenzor::platform
