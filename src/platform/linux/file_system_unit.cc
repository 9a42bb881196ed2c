#include "platform/linux/file_system_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/linux/mount_roots.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {
namespace {

// statfs's f_type and the superblock's s_magic for ext2, ext3 and ext4.
constexpr uint16_t kExtMagic = 0xEF53;
constexpr size_t kSuperblockAt = 1024;
constexpr size_t kSuperblockSize = 1024;
// Offsets in the superblock, and the read-only feature that makes the
// bitmaps count clusters.
constexpr size_t kLogBlockSize = 0x18;
constexpr size_t kLogClusterSize = 0x1C;
constexpr size_t kMagic = 0x38;
constexpr size_t kFeatureRoCompat = 0x64;
constexpr uint32_t kRoCompatBigalloc = 0x200;
// Sizes are 1,024 shifted left by these: blocks up to 64 KiB, clusters up
// to 1 GiB, as the kernel mounts them, and at most 2^16 blocks to a
// cluster, as mkfs makes them.
constexpr uint32_t kLargestLogBlock = 6;
constexpr uint32_t kLargestLogCluster = 20;
constexpr uint32_t kLargestLogBlocksPerCluster = 16;

uint32_t Little32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) |
         (uint32_t{bytes[at + 2]} << 16) | (uint32_t{bytes[at + 3]} << 24);
}

// A small system file's text, read with plain calls: a stream would cost
// the run its locale's pages. Empty when it cannot be read.
std::string SystemFileText(const std::string& path) {
  std::string text;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// The block device node `path` opened for reading when it is the device
// `device`; else none. Non-blocking: the path is only a name until fstat
// shows it is that very device.
UniqueFd OpenBlockDevice(const std::string& path, dev_t device) {
  if (!path.starts_with('/')) return UniqueFd();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) ||
      st.st_rdev != device) {
    return UniqueFd();
  }
  return fd;
}

// The ext superblock of the device `device` (st_dev of a file on it), read
// through the device node its mount names, or else the one the kernel
// names in sysfs (a mount of "/dev/root"), and the node's path; false when
// none can be read.
bool ExtSuperblockOfDevice(dev_t device, ExtUnit& sizes, std::string& node) {
  const std::optional<MountSource> mount = MountSourceOf(
      SystemFileText("/proc/self/mountinfo"), major(device), minor(device));
  node = mount ? mount->source : "";
  UniqueFd fd = OpenBlockDevice(node, device);
  if (!fd.valid()) {
    const std::string name = DeviceNameOfUevent(
        SystemFileText("/sys/dev/block/" + std::to_string(major(device)) + ":" +
                       std::to_string(minor(device)) + "/uevent"));
    node = "/dev/" + name;
    if (!name.empty()) fd = OpenBlockDevice(node, device);
  }
  if (!fd.valid()) return false;
  std::array<uint8_t, kSuperblockSize> superblock{};
  if (pread(fd.get(), superblock.data(), superblock.size(), kSuperblockAt) !=
      static_cast<ssize_t>(superblock.size())) {
    return false;
  }
  sizes = ExtAllocationUnit(superblock);
  return true;
}

std::string Hex16(uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) {
    text += kDigits[(value >> shift) & 0xF];
  }
  return text;
}

}  // namespace

std::string DeviceNameOfUevent(std::string_view uevent) {
  constexpr std::string_view kKey = "DEVNAME=";
  for (size_t start = 0; start < uevent.size();) {
    size_t end = uevent.find('\n', start);
    if (end == std::string_view::npos) end = uevent.size();
    const std::string_view line = uevent.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kKey)) continue;
    const std::string_view name = line.substr(kKey.size());
    // A name below /dev, never one that climbs out of it.
    if (name.empty() || name.starts_with('/') ||
        name.find("..") != std::string_view::npos) {
      return "";
    }
    return std::string(name);
  }
  return "";
}

ExtUnit ExtAllocationUnit(std::span<const uint8_t> superblock) {
  ExtUnit sizes;
  if (superblock.size() < kSuperblockSize) {
    sizes.why_not = "is cut short";
    return sizes;
  }
  const uint16_t magic =
      static_cast<uint16_t>(superblock[kMagic] | (superblock[kMagic + 1] << 8));
  if (magic != kExtMagic) {
    sizes.why_not =
        "has the magic number " + Hex16(magic) + ", not " + Hex16(kExtMagic);
    return sizes;
  }
  const uint32_t log_block = Little32(superblock, kLogBlockSize);
  if (log_block > kLargestLogBlock) {
    // (Said as a power of two: the field may hold any 32 bits.)
    sizes.why_not = "gives blocks of 2^" + std::to_string(10ull + log_block) +
                    " bytes, more than the 2^16 a block may have";
    return sizes;
  }
  const uint64_t block = uint64_t{1024} << log_block;
  if ((Little32(superblock, kFeatureRoCompat) & kRoCompatBigalloc) == 0) {
    return {block, block, ""};
  }
  const uint32_t log_cluster = Little32(superblock, kLogClusterSize);
  if (log_cluster < log_block) {
    sizes.why_not =
        "gives clusters of " + std::to_string(uint64_t{1024} << log_cluster) +
        " bytes, smaller than its blocks of " + std::to_string(block);
  } else if (log_cluster - log_block > kLargestLogBlocksPerCluster) {
    sizes.why_not = "gives clusters of 2^" +
                    std::to_string(log_cluster - log_block) +
                    " blocks, more than the 2^16 a cluster may have";
  } else if (log_cluster > kLargestLogCluster) {
    sizes.why_not = "gives clusters of 2^" +
                    std::to_string(10ull + log_cluster) +
                    " bytes, more than the 2^30 a cluster may have";
  } else {
    return {block, uint64_t{1024} << log_cluster, ""};
  }
  return sizes;
}

uint64_t FragmentSize(const struct statvfs& fs) {
  return fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
}

uint64_t AllocationUnitOf(const char* path, const struct statvfs& fs,
                          std::string& refusal) {
  refusal.clear();
  const uint64_t fragment = FragmentSize(fs);
  struct statfs type {};
  struct stat st {};
  ExtUnit sizes;
  std::string node;
  if (statfs(path, &type) != 0 || type.f_type != kExtMagic ||
      stat(path, &st) != 0 || !ExtSuperblockOfDevice(st.st_dev, sizes, node)) {
    return fragment;
  }
  // Every file's allocation is whole units: the drive root's own shows
  // whether these are the units this file system allocates in.
  const uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  if (sizes.unit != 0 && sizes.block != fragment) {
    sizes.why_not = "gives blocks of " + std::to_string(sizes.block) +
                    " bytes, where the file system has " +
                    std::to_string(fragment);
  } else if (sizes.unit != 0 && allocated % sizes.unit != 0) {
    sizes.why_not =
        "gives " +
        std::string(sizes.unit == sizes.block ? "blocks" : "clusters") +
        " of " + std::to_string(sizes.unit) + " bytes, but the " +
        std::to_string(allocated) +
        " bytes allocated to the drive root are not a whole number of them";
  } else if (sizes.unit != 0) {
    return sizes.unit;
  }
  refusal = "the ext4 superblock on " + node + " " + sizes.why_not;
  return fragment;
}

}  // namespace plenzor::platform
