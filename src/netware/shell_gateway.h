// The only code that calls the NetWare shell: three thin operations of one
// shell call each, and the byte-order routine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/netware_shell.h"

namespace plenzor::netware {

// CCode: the shell's completion byte widened to 16 bits, as the program
// tests and prints it.
constexpr uint16_t CCodeOf(platform::CompletionCode code) {
  return static_cast<uint16_t>(code);
}

class ShellGateway {
 public:
  explicit ShellGateway(platform::NetWareShell& shell) : shell_(shell) {}

  // Get Directory Handle (E9h); handle = AL and flags = AH, widened.
  void GetDirHandle(uint16_t drive, uint16_t& handle, uint16_t& flags);
  // E2h and E3h: CCode is the shell's completion byte, widened. (Inline:
  // every file's two requests pass here, and the call adds nothing.)
  void DirectoryRequest(std::span<const uint8_t> request,
                        std::span<uint8_t> reply, uint16_t& CCode) {
    CCode = CCodeOf(shell_.DirectoryServices(request, reply));
  }
  void ServerRequest(std::span<const uint8_t> request, std::span<uint8_t> reply,
                     uint16_t& CCode) {
    CCode = CCodeOf(shell_.ServerServices(request, reply));
  }

 private:
  platform::NetWareShell& shell_;
};

// The 4 bytes of the value in reverse order, in place. (Inline: every
// file's size passes here, and the compiler then makes it one swap.)
inline void ReverseLong(std::array<uint8_t, 4>& value) {
  std::swap(value[0], value[3]);
  std::swap(value[1], value[2]);
}

}  // namespace plenzor::netware
