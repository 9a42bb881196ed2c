// The reply body of Scan File Information for one entry.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host/directory_listing.h"

namespace plenzor::platform {

// Bytes of the reply body (the part after the room word).
inline constexpr size_t kScanReplySize = 95;

// room: at least kScanReplySize bytes. Offsets of the whole reply: 2 the
// sequence number (high byte first), 4 the escaped name cut to 14 bytes and
// NUL-padded, 18 the attribute, 20 the low 32 bits of the size, 32 the owner
// (the user ID), 36 the high 32 bits of the size, all high byte first. The
// date and time fields (24 to 31) are left zero: no caller reads them, and
// they would cost a time conversion per file. Every other byte is zero.
void WriteScanReply(std::span<uint8_t> room, uint16_t sequence,
                    const HostEntry& entry);

}  // namespace plenzor::platform
