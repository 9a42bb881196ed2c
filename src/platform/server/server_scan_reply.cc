/*
 * Fills the reply body of one directory entry in place: the body is zeroed first and the fields
 * are stored over it, so whatever is not set stays zero.
 */
#include "platform/server/server_scan_reply.h"

#include <algorithm>
#include <cstring>

#include "platform/server/framing.h"

namespace plenzor::platform {

namespace {

// Offsets within the body: the reply's offsets minus its 2-byte room word.
constexpr size_t kSequence = 0;
constexpr size_t kName = 2;
constexpr size_t kNameWidth = 14;
constexpr size_t kAttribute = 16;
constexpr size_t kSizeLow = 18;
constexpr size_t kOwner = 30;
constexpr size_t kSizeHigh = 34;

}  // namespace

void WriteScanReply(std::span<uint8_t> room, uint16_t sequence,
                    const HostEntry& entry) {
  uint8_t* body = room.data();
  std::memset(body, 0, kScanReplySize);
  WriteHighFirst16(body + kSequence, sequence);
  // A name of 14 bytes or more fills the field and leaves no NUL.
  std::memcpy(body + kName, entry.dos_name.data(),
              std::min(entry.dos_name.size(), kNameWidth));
  body[kAttribute] = entry.attribute;
  WriteHighFirst32(body + kSizeLow, static_cast<uint32_t>(entry.size));
  WriteHighFirst32(body + kOwner, entry.uid);
  // A size of 5,368,709,127 puts 1 here and 1,073,741,831 in the low half.
  WriteHighFirst32(body + kSizeHigh, static_cast<uint32_t>(entry.size >> 32));
}

}  // namespace plenzor::platform
