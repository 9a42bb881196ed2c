// The NetWare DOS shell as the program reaches it: three interrupt calls.
// Request and reply buffers begin with a 16-bit length, low byte first;
// numbers inside them are high byte first. EmulatedServer is the real
// implementation, answering from the host's file system and user database.
#pragma once

#include <cstdint>
#include <span>

namespace plenzor::platform {

class NetWareShell {
 public:
  virtual ~NetWareShell() = default;

  // INT 21h AX = E900h, DX = drive number (0 = A): Get Directory Handle.
  // handle is AL (0 when the drive is not a network drive), flags is AH.
  virtual void GetDirectoryHandle(uint8_t drive, uint8_t& handle,
                                  uint8_t& flags) = 0;

  // INT 21h AX = E200h, DS:SI = request, ES:DI = reply: directory services.
  // Returns the completion code (AL); 0 is success.
  virtual uint8_t DirectoryServices(std::span<const uint8_t> request,
                                    std::span<uint8_t> reply) = 0;

  // INT 21h AX = E300h: file and bindery services (Scan File Information,
  // Get Bindery Object Name). Returns the completion code (AL).
  virtual uint8_t ServerServices(std::span<const uint8_t> request,
                                 std::span<uint8_t> reply) = 0;
};

// Completion codes of the emulated file server.
namespace completion {
inline constexpr uint8_t kSuccess = 0x00;
inline constexpr uint8_t kVolumeDoesNotExist = 0x98;   // 152
inline constexpr uint8_t kBadDirectoryHandle = 0x9B;   // 155
inline constexpr uint8_t kInvalidPath = 0x9C;          // 156
inline constexpr uint8_t kDirectoryIoError = 0xA1;     // 161
inline constexpr uint8_t kAccessDenied = 0xA8;         // 168
inline constexpr uint8_t kRequestNotUnderstood = 0xFB; // 251: bad length or subfunction
inline constexpr uint8_t kNoSuchObject = 0xFC;         // 252
inline constexpr uint8_t kNoMoreEntries = 0xFF;        // 255
}  // namespace completion

}  // namespace plenzor::platform
