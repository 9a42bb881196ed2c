// The drive's directory handle and the server path of its root (Get
// Directory Path, E2h subfunction 01h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "netware/shell_gateway.h"

namespace plenzor::netware {

struct DirPathRequest {
  std::array<uint8_t, 4> bytes{};
};

struct DirPathReply {
  std::array<uint8_t, 258> bytes{};
};

// Drive number from DriveSpec's first character minus 65; GetDirHandle; Get
// Directory Path. On CCode 0, VolumePath is the path text the shell gave.
void GetVolumePath(ShellGateway& gateway, std::string_view DriveSpec,
                   uint16_t& DirHandle, std::string& VolumePath,
                   uint16_t& CCode);

}  // namespace plenzor::netware
