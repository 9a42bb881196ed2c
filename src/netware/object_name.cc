#include "netware/object_name.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/shell_records.h"

namespace plenzor::netware {

namespace {

constexpr uint8_t kBlank = 0x20;
constexpr uint16_t kReplyRoom = 54;

}  // namespace

ObjectNameAreas::ObjectNameAreas() {
  request.fill(kBlank);
  reply.fill(kBlank);
}

void GetObjectName(ShellGateway& gateway, ObjectNameAreas& areas,
                   const ObjectID& id, std::array<uint8_t, 4>& outId,
                   std::array<uint8_t, 2>& outType,
                   std::array<uint8_t, 48>& outName, uint16_t& CCode) {
  std::array<uint8_t, kObjectNameWorkArea>& request = areas.request;
  std::array<uint8_t, kObjectNameWorkArea>& reply = areas.reply;

  // Length 5: the subfunction byte and the four ID bytes, as received.
  request[0] = 5;
  request[1] = 0;
  request[2] = platform::subfunction::kGetBinderyObjectName;
  std::copy(id.begin(), id.end(), request.begin() + 3);

  platform::WriteLengthWord(reply.data(), kReplyRoom);

  CCode = 0;
  gateway.ServerRequest(request, reply, CCode);

  std::memcpy(outId.data(), reply.data() + 2, outId.size());
  std::memcpy(outType.data(), reply.data() + 6, outType.size());
  std::memcpy(outName.data(), reply.data() + 8, outName.size());
  // Blank again whatever the shell wrote: the next lookup's reply area is as
  // a new one. (The request area is the shell's to read only.)
  std::memset(reply.data() + 2, kBlank, kReplyRoom);
}

std::string_view TrimTrailingNuls(const uint8_t* bytes, size_t size) {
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
