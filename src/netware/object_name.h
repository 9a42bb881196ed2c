// Get Bindery Object Name (E3h, subfunction 36h): an owner's name from its
// object ID.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "netware/scan_info.h"
#include "netware/shell_gateway.h"
#include "platform/shell_records.h"

namespace plenzor::netware {

inline constexpr size_t kObjectNameWorkArea = 300;

// The request and reply work areas of a series of lookups: blank when made,
// and every lookup hands the shell each area as a new blank one would be
// with its meaningful part written (a shell writes only into the room the
// reply's word offers, and those bytes are blanked again after the call).
// So the file scan fills 600 blanks once, not for every file.
struct ObjectNameAreas {
  ObjectNameAreas();
  std::array<uint8_t, kObjectNameWorkArea> request;
  std::array<uint8_t, kObjectNameWorkArea> reply;
};

inline constexpr uint8_t kObjectNameBlank = 0x20;
inline constexpr uint16_t kObjectNameReplyRoom = 54;

// Request and reply in 300-byte work areas (kept for the next lookup)
// filled with blanks after their meaningful part. The outputs are cut from
// the reply whatever CCode is. (Inline: every file's owner is asked here,
// and a caller that leaves an output unused is spared its copy.)
inline void GetObjectName(ShellGateway& gateway, ObjectNameAreas& areas,
                          const ObjectID& id, std::array<uint8_t, 4>& outId,
                          std::array<uint8_t, 2>& outType,
                          std::array<uint8_t, 48>& outName, uint16_t& CCode) {
  std::array<uint8_t, kObjectNameWorkArea>& request = areas.request;
  std::array<uint8_t, kObjectNameWorkArea>& reply = areas.reply;

  // Length 5: the subfunction byte and the four ID bytes, as received.
  request[0] = 5;
  request[1] = 0;
  request[2] = platform::subfunction::kGetBinderyObjectName;
  std::memcpy(request.data() + 3, id.data(), id.size());

  platform::WriteLengthWord(reply.data(), kObjectNameReplyRoom);

  CCode = 0;
  gateway.ServerRequest(request, reply, CCode);

  std::memcpy(outId.data(), reply.data() + 2, outId.size());
  std::memcpy(outType.data(), reply.data() + 6, outType.size());
  std::memcpy(outName.data(), reply.data() + 8, outName.size());
  // Blank again whatever the shell wrote: the next lookup's reply area is as
  // a new one. (The request area is the shell's to read only.)
  std::memset(reply.data() + 2, kObjectNameBlank, kObjectNameReplyRoom);
}

// A name field without its trailing NUL bytes (a view of the field).
// (Inline: the fields' widths are constants, and every file's owner name
// and echoed file name pass here.)
inline std::string_view TrimTrailingNuls(const uint8_t* bytes, size_t size) {
  // Name fields are mostly padding: skip it sixteen bytes at a time, then
  // eight, and the last word's own padding by its zero bits.
  while (size >= 16) {
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, bytes + size - 16, sizeof low);
    std::memcpy(&high, bytes + size - 8, sizeof high);
    if ((low | high) != 0) break;
    size -= 16;
  }
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes + size - 8, sizeof word);
    if (word == 0) {
      size -= 8;
      continue;
    }
    if constexpr (std::endian::native == std::endian::little) {
      // The word's last byte in memory is its most significant.
      size -= static_cast<size_t>(std::countl_zero(word)) / 8;
      return std::string_view(reinterpret_cast<const char*>(bytes), size);
    }
    break;
  }
  while (size > 0 && bytes[size - 1] == 0) --size;
  return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace plenzor::netware
