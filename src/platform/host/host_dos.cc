// HostDos: construction, the command tail, the clock, the disk size query,
// the console and the keyboard. Paths and files are in host_dos_paths.cc
// and host_dos_files.cc.
#include "platform/host/host_dos.h"

#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/host_dos_state.h"

namespace plenzor::platform {

namespace {

constexpr uint64_t kWordMax = 0xFFFF;
constexpr uint64_t kSectorSize = 512;

uint16_t ClipToWord(uint64_t value) {
  return static_cast<uint16_t>(std::min(value, kWordMax));
}

struct tm LocalNow(long& nanoseconds) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  nanoseconds = now.tv_nsec;
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  return local;
}

}  // namespace

HostDos::HostDos(const DriveMap& drives, DirectoryCache& cache,
                 std::string command_tail)
    : state_(std::make_unique<State>(drives, cache, std::move(command_tail))) {}

HostDos::~HostDos() {
  // The console flushes and the keyboard gives the terminal back as the
  // state goes; files the program left open are closed here.
  for (int fd : state_->open_files) close(fd);
}

void HostDos::EnableKeyboard() { state_->keyboard.Enable(); }

std::string HostDos::CommandTail() { return state_->command_tail; }

TimeOfDay HostDos::GetTime() {
  long nanoseconds = 0;
  const struct tm local = LocalNow(nanoseconds);
  return {local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(nanoseconds / 10'000'000)};
}

CalendarDate HostDos::GetDate() {
  long nanoseconds = 0;
  const struct tm local = LocalNow(nanoseconds);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

DiskFreeSpace HostDos::GetDiskFreeSpace(uint8_t drive_number) {
  DiskFreeSpace space;  // sectors_per_unit FFFFh: an invalid drive
  if (drive_number > 26) return space;
  const char letter = drive_number == 0 ? 0 : static_cast<char>('A' + drive_number - 1);
  const HostDrive* drive = state_->drives.Find(letter);
  if (drive == nullptr) return space;

  struct statvfs fs {};
  if (statvfs(drive->root.c_str(), &fs) != 0) return space;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (unit % kSectorSize == 0 && unit / kSectorSize < kWordMax) {
    space.sectors_per_unit = static_cast<uint16_t>(unit / kSectorSize);
    space.bytes_per_sector = static_cast<uint16_t>(kSectorSize);
  } else {
    space.sectors_per_unit = 1;
    space.bytes_per_sector = ClipToWord(unit);
  }
  space.free_units = ClipToWord(fs.f_bavail);
  space.total_units = ClipToWord(fs.f_blocks);
  return space;
}

void HostDos::WriteConsole(std::string_view bytes) { state_->console.Write(bytes); }

void HostDos::FlushConsole() { state_->console.Flush(); }

void HostDos::WriteScreen(std::string_view bytes) {
  state_->console.Flush();
  WriteAllToFd(2, bytes);
}

bool HostDos::KeyWaiting() { return state_->keyboard.KeyWaiting(); }

int HostDos::ReadKey() { return state_->keyboard.ReadKey(); }

}  // namespace plenzor::platform
