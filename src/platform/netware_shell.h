// The NetWare DOS shell as the program reaches it: three interrupt calls.
// Request and reply buffers begin with a 16-bit length, low byte first;
// numbers inside them are high byte first. EmulatedServer is the real
// implementation, answering from the host's file system and user database.
#pragma once

#include <cstdint>
#include <span>

namespace plenzor::platform {

// Completion codes: the byte a shell call leaves in AL.
enum class CompletionCode : uint8_t {
  kSuccess = 0x00,
  kVolumeDoesNotExist = 0x98,        // 152
  kBadDirectoryHandle = 0x9B,        // 155
  kInvalidPath = 0x9C,               // 156
  kDirectoryHandleTableFull = 0x9D,  // 157
  kDirectoryIoError = 0xA1,          // 161
  kAccessDenied = 0xA8,              // 168
  kRequestNotUnderstood = 0xFB,      // 251: bad length, room or subfunction
  kNoSuchObject = 0xFC,              // 252
  kNoMoreEntries = 0xFF,             // 255
};

// Get Directory Handle's answer: AL and AH.
struct DirectoryHandle {
  uint8_t handle = 0;  // 0 when the drive is not a network drive
  uint8_t flags = 0;
};

class NetWareShell {
 public:
  virtual ~NetWareShell() = default;

  // INT 21h AX = E900h, DX = drive number (0 = A): Get Directory Handle.
  virtual DirectoryHandle GetDirectoryHandle(uint8_t drive) = 0;

  // INT 21h AX = E200h, DS:SI = request, ES:DI = reply: directory services.
  virtual CompletionCode DirectoryServices(std::span<const uint8_t> request,
                                           std::span<uint8_t> reply) = 0;

  // INT 21h AX = E300h: file and bindery services (Scan File Information,
  // Get Bindery Object Name).
  virtual CompletionCode ServerServices(std::span<const uint8_t> request,
                                        std::span<uint8_t> reply) = 0;
};

}  // namespace plenzor::platform
