/*
 * Forwards each operation to the shell held by reference and widens its byte answers into 16-bit
 * out-parameters, keeping nothing between calls.
 */
#include "netware/shell_gateway.h"

#include <algorithm>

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

void ShellGateway::DirectoryRequest(std::span<const uint8_t> request,
                                    std::span<uint8_t> reply, uint16_t& CCode) {
  CCode = CCodeOf(shell_.DirectoryServices(request, reply));
}

void ShellGateway::ServerRequest(std::span<const uint8_t> request,
                                 std::span<uint8_t> reply, uint16_t& CCode) {
  CCode = CCodeOf(shell_.ServerServices(request, reply));
}

void ReverseLong(std::array<uint8_t, 4>& value) {
  std::reverse(value.begin(), value.end());
}

}  // namespace plenzor::netware
