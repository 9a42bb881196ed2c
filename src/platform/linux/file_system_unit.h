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

// What an ext2/3/4 superblock (the 1,024 bytes at byte 1,024 of its
// device) gives: its block, and the unit, which is the cluster with
// bigalloc, else the block. A superblock no file system can have (not one,
// sizes out of the kernel's range, more than 2^16 blocks to a cluster)
// gives 0 for both, and why_not says why, in words that follow "the ext4
// superblock on DEVICE".
struct ExtUnit {
  uint64_t block = 0;
  uint64_t unit = 0;
  std::string why_not;
};
ExtUnit ExtAllocationUnit(std::span<const uint8_t> superblock);

// The fragment size statvfs gives (f_frsize), which the free and total
// counts are in; its block size (f_bsize, the size it prefers for I/O)
// only where it gives none.
uint64_t FragmentSize(const struct statvfs& fs);

// The device node name (below /dev) a block device's sysfs uevent text
// gives (DEVNAME=); empty when it gives none or one that leaves /dev.
std::string DeviceNameOfUevent(std::string_view uevent);

// The unit of the file system holding path (links followed: a drive's root,
// as the administrator gave it), whose statvfs is fs. An ext4 superblock
// that cannot be read (not root, a device not found by the mount table)
// leaves the fragment size. So does one that is read but not taken: its
// sizes are no file system's, its block is not the one statvfs gives, or
// the bytes allocated to path are no whole number of its units; refusal
// then says why ("the ext4 superblock on /dev/sda1 gives ..."), and is
// left empty otherwise.
uint64_t AllocationUnitOf(const char* path, const struct statvfs& fs,
                          std::string& refusal);

}  // namespace plenzor::platform
