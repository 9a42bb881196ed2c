// The records of the shell's requests and replies, as both the program and
// the file server that answers it read and write them: a length word in
// front, low byte first; numbers inside, high byte first; and where the
// Scan File Information reply puts each field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plenzor::platform {

constexpr uint16_t ReadLengthWord(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
constexpr void WriteLengthWord(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

constexpr uint16_t ReadHighFirst16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
constexpr uint32_t ReadHighFirst32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}
constexpr void WriteHighFirst16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}
constexpr void WriteHighFirst32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

// Byte by byte over the whole 64 bits, so that the compiler joins the eight
// into one swapped load or store (split in two 32-bit halves it does not).
constexpr uint64_t ReadHighFirst64(const uint8_t* bytes) {
  return (uint64_t{bytes[0]} << 56) | (uint64_t{bytes[1]} << 48) |
         (uint64_t{bytes[2]} << 40) | (uint64_t{bytes[3]} << 32) |
         (uint64_t{bytes[4]} << 24) | (uint64_t{bytes[5]} << 16) |
         (uint64_t{bytes[6]} << 8) | uint64_t{bytes[7]};
}
constexpr void WriteHighFirst64(uint8_t* bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  }
}

// The subfunction byte that follows a request's length word.
namespace subfunction {
inline constexpr uint8_t kGetDirectoryPath = 0x01;         // E2h
inline constexpr uint8_t kAllocateTemporaryHandle = 0x13;  // E2h
inline constexpr uint8_t kDeallocateHandle = 0x14;         // E2h
inline constexpr uint8_t kGetVolumeInformation = 0x15;     // E2h
inline constexpr uint8_t kScanFileInformation = 0x0F;      // E3h
inline constexpr uint8_t kGetBinderyObjectName = 0x36;     // E3h
}  // namespace subfunction

// The Scan File Information reply, by offsets of the whole reply (its room
// word included). Sizes are split: the low 32 bits at kSizeLow, the high 32
// bits at kSizeHigh. In the bytes the classic reply leaves reserved, at
// kAllocated, the bytes the file system allocated for the file, 64 bits
// high byte first.
namespace scan_reply {
inline constexpr size_t kRoom = 95;
inline constexpr size_t kSequence = 2;
inline constexpr size_t kName = 4;
inline constexpr size_t kNameWidth = 14;
inline constexpr size_t kAttribute = 18;
inline constexpr size_t kSizeLow = 20;
inline constexpr size_t kOwner = 32;
inline constexpr size_t kSizeHigh = 36;
inline constexpr size_t kAllocated = 40;

// The bytes at kAllocated for a file of this many 512-byte blocks: held at
// the largest value the field holds, never wrapped to a small one.
constexpr uint64_t AllocatedBytes(uint64_t blocks) {
  constexpr uint64_t kMostBlocks = UINT64_MAX / 512;
  return blocks > kMostBlocks ? UINT64_MAX : blocks * 512;
}
}  // namespace scan_reply

// The Get Volume Information reply (E2h 15h, for the volume a directory
// handle is on), by offsets of the whole reply: the classic words, high
// byte first, each held at FFFFh where the count is larger (sectors of 512
// bytes per block, total and free blocks, total and free directory
// entries), the volume's name NUL-padded and a removable flag; then, in
// bytes past them, the counts of directory entries whole, 64 bits high
// byte first. A file system that counts no entries gives 0 for both.
namespace volume_reply {
inline constexpr size_t kRoom = 44;
inline constexpr size_t kSectorsPerBlock = 2;
inline constexpr size_t kTotalBlocks = 4;
inline constexpr size_t kFreeBlocks = 6;
inline constexpr size_t kTotalEntries = 8;
inline constexpr size_t kFreeEntries = 10;
inline constexpr size_t kName = 12;
inline constexpr size_t kNameWidth = 16;
inline constexpr size_t kRemovable = 28;
inline constexpr size_t kAllEntries = 30;
inline constexpr size_t kAllFreeEntries = 38;

constexpr uint16_t HeldWord(uint64_t count) {
  return count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
}
}  // namespace volume_reply

}  // namespace plenzor::platform
