// The DOS disk space query over a host drive: its file system's unit of
// allocation as sectors, and its free and total units, each clipped to a
// word.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/dos.h"
#include "platform/dos_host/host_drives.h"

namespace plenzor::platform {

class HostDiskSpace {
 public:
  // say: where the one line goes that tells why the file system's own unit
  // was not taken (the screen).
  HostDiskSpace(HostDrives& drives, std::function<void(std::string_view)> say)
      : drives_(drives), say_(std::move(say)) {}

  // INT 21h AH = 36h. drive: 0 = the default drive, 1 = A, 2 = B, ...
  DiskFreeSpace Of(uint8_t drive_number);

 private:
  HostDrives& drives_;
  std::function<void(std::string_view)> say_;
  // Why the drive's file system's own unit was not taken has been said.
  bool unit_refusal_said_ = false;
};

}  // namespace plenzor::platform
