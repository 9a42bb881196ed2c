#include "netware/shell_gateway.h"

#include <algorithm>

namespace plenzor::netware {

void ShellGateway::GetDirHandle(uint16_t drive, uint16_t& handle,
                                uint16_t& flags) {
  uint8_t al = 0;
  uint8_t ah = 0;
  // DX carries the drive number; the shell reads its low byte.
  shell_.GetDirectoryHandle(static_cast<uint8_t>(drive), al, ah);
  handle = al;
  flags = ah;
}

void ShellGateway::DirectoryRequest(std::span<const uint8_t> request,
                                    std::span<uint8_t> reply, uint16_t& CCode) {
  CCode = shell_.DirectoryServices(request, reply);
}

void ShellGateway::ServerRequest(std::span<const uint8_t> request,
                                 std::span<uint8_t> reply, uint16_t& CCode) {
  CCode = shell_.ServerServices(request, reply);
}

void ReverseLong(std::array<uint8_t, 4>& value) {
  std::reverse(value.begin(), value.end());
}

}  // namespace plenzor::netware
