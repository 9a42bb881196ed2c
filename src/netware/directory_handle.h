// Temporary directory handles (E2h, subfunctions 13h and 14h): a handle for
// a directory below another handle's, so that requests can name the
// directories under it with paths relative to it. The walk takes one where
// a full server path would not fit the 255 bytes of a request.
#pragma once

#include <cstdint>
#include <string_view>

#include "netware/shell_gateway.h"

namespace plenzor::netware {

// Allocate Temporary Directory Handle: request 13h, the source handle, the
// drive letter, the path's length and the path (at most 255 bytes); reply
// the new handle and its rights. On CCode 0, NewHandle is the handle.
void AllocTempDirHandle(ShellGateway& gateway, uint8_t DirHandle,
                        char drive_letter, std::string_view path,
                        uint8_t& NewHandle, uint16_t& CCode);

// Deallocate Directory Handle: request 14h and the handle.
void DeallocDirHandle(ShellGateway& gateway, uint8_t DirHandle,
                      uint16_t& CCode);

}  // namespace plenzor::netware
