// How many directory entries the volume has and how many are free, as the
// file server counts them (Get Volume Information, E2h subfunction 15h):
// what a run to a depth may keep is bounded by the entries in use.
#pragma once

#include <cstdint>

#include "netware/shell_gateway.h"

namespace plenzor::netware {

struct VolumeEntries {
  uint64_t total = 0;  // 0: the file system counts none
  uint64_t free = 0;
};

// Get Volume Information for the volume DirHandle is on. On CCode 0,
// entries holds the whole counts the reply gives past its classic words.
void GetVolumeEntries(ShellGateway& gateway, uint16_t DirHandle,
                      VolumeEntries& entries, uint16_t& CCode);

}  // namespace plenzor::netware
