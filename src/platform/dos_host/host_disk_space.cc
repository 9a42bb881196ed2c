#include "platform/dos_host/host_disk_space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <string>

#include "platform/linux/file_system_unit.h"

namespace plenzor::platform {
namespace {

constexpr uint64_t kWordMax = 0xFFFF;
constexpr uint64_t kSectorSize = 512;

uint16_t ClipToWord(uint64_t value) {
  return static_cast<uint16_t>(std::min(value, kWordMax));
}

}  // namespace

DiskFreeSpace HostDiskSpace::Of(uint8_t drive_number) {
  DiskFreeSpace space;  // sectors_per_unit FFFFh: an invalid drive
  if (drive_number > 26) return space;
  const char letter =
      drive_number == 0 ? 0 : static_cast<char>('A' + drive_number - 1);
  const HostDrive* drive = drives_.Find(letter);
  if (drive == nullptr) return space;

  struct statvfs fs {};
  if (statvfs(drive->root.c_str(), &fs) != 0) return space;
  std::string refusal;
  const uint64_t unit = AllocationUnitOf(drive->root.c_str(), fs, refusal);
  if (!refusal.empty() && !unit_refusal_said_) {
    // The figures are still counted, in the unit said here.
    unit_refusal_said_ = true;
    say_("plenzor: the allocation unit of " + std::string(1, drive->letter) +
         ": is taken as " + std::to_string(unit) +
         " bytes, the file system's block: " + refusal + "\n");
  }
  // Sectors of 512 bytes, made larger while their count would not fit a
  // word (a cluster of 1 GiB: 32,768 sectors of 32 KiB).
  uint64_t sector = kSectorSize;
  while (unit / sector >= kWordMax && unit % (sector * 2) == 0 &&
         sector * 2 < kWordMax) {
    sector *= 2;
  }
  if (unit % sector == 0 && unit / sector < kWordMax) {
    space.sectors_per_unit = static_cast<uint16_t>(unit / sector);
    space.bytes_per_sector = static_cast<uint16_t>(sector);
  } else {
    space.sectors_per_unit = 1;
    space.bytes_per_sector = ClipToWord(unit);
  }
  // statvfs counts fragments; a unit is one or more of them.
  const uint64_t fragment = FragmentSize(fs);
  const uint64_t per_unit =
      std::max<uint64_t>(1, unit / std::max<uint64_t>(1, fragment));
  space.free_units = ClipToWord(fs.f_bavail / per_unit);
  space.total_units = ClipToWord(fs.f_blocks / per_unit);
  return space;
}

}  // namespace plenzor::platform
