#include "netware/shell_gateway.h"

namespace plenzor::netware {

// The high byte of drive is dropped: FFBFh, which GetVolumePath makes of an empty DriveSpec,
// reaches the shell as BFh.
void ShellGateway::GetDirHandle(uint16_t drive, uint16_t& handle,
                                uint16_t& flags) {
  // DX carries the drive number; the shell reads its low byte.
  const platform::DirectoryHandle answer =
      shell_.GetDirectoryHandle(static_cast<uint8_t>(drive));
  handle = answer.handle;
  flags = answer.flags;
}

}  // namespace plenzor::netware
