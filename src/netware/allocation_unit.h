// Bytes per allocation unit of the analysed drive (DOS Get Disk Free Space).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace plenzor::netware {

// drive: the drive letter as a text; empty queries the default drive.
// size: sectors per unit times bytes per sector, 0 for an invalid drive.
void GetAllocationUnit(platform::Dos& dos, std::string_view drive,
                       uint32_t& size);

}  // namespace plenzor::netware
