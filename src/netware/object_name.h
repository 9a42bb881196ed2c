// Get Bindery Object Name (E3h, subfunction 36h): an owner's name from its
// object ID.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "netware/scan_info.h"
#include "netware/shell_gateway.h"

namespace plenzor::netware {

// Request and reply in 300-byte work areas filled with blanks after their
// meaningful part. The outputs are cut from the reply whatever CCode is.
void GetObjectName(ShellGateway& gateway, const ObjectID& id,
                   std::array<uint8_t, 4>& outId,
                   std::array<uint8_t, 2>& outType,
                   std::array<uint8_t, 48>& outName, uint16_t& CCode);

// A name field without its trailing NUL bytes.
std::string TrimTrailingNuls(const uint8_t* bytes, size_t size);

}  // namespace plenzor::netware
