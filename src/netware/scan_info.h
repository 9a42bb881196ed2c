// Scan File Information (E3h, subfunction 0Fh): the request and reply records,
// one pair for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "netware/shell_gateway.h"
#include "platform/shell_records.h"

namespace plenzor::netware {

// The 4 bytes of a bindery object ID exactly as the server sends them.
using ObjectID = std::array<uint8_t, 4>;

inline constexpr size_t kScanPathField = 255;

struct ScanInfoRequest {
  // 0: length word (low first); 2: subfunction 0Fh; 3: sequence number;
  // 5: directory handle; 6: search attributes; 7: path length; 8: path text.
  std::array<uint8_t, 8 + kScanPathField> bytes{};
};

struct ScanInfoReply {
  static constexpr uint16_t kRoom = platform::scan_reply::kRoom;
  // 0: room word 95; 2: sequence; 4: name (14, NUL-padded); 18: attribute;
  // 20: size, low 32 bits, high byte first; 32: owner ObjectID; 36: size,
  // high 32 bits, high byte first; 40: the bytes allocated, 64 bits, high
  // byte first.
  std::array<uint8_t, 2 + kRoom> bytes{};
};

// The run driver's part of every fill: subfunction 0Fh and DirHandle. The
// walk puts a temporary handle there for the directories below one.
void SetScanHandle(ScanInfoRequest& request, uint8_t DirHandle);
uint8_t ScanHandle(const ScanInfoRequest& request);

// A new scan of server_path (at most 255 bytes): the path written into the
// field with the rest blank, its length, the length word (length + 6),
// sequence FFFFh, search attributes 0, and the reply's room word 95.
void PrepareScan(ScanInfoRequest& request, ScanInfoReply& reply,
                 std::string_view server_path);

// The request's own offsets; the reply's are platform::scan_reply's.
namespace scan_request {
inline constexpr size_t kSubfunction = 2;
inline constexpr size_t kSequence = 3;
inline constexpr size_t kHandle = 5;
inline constexpr size_t kAttributes = 6;
inline constexpr size_t kPathLength = 7;
inline constexpr size_t kPathText = 8;
}  // namespace scan_request

// (The sequence and the reply's fields are inline: every file passes each
// of them once or twice, and each is a few loads and stores.)

// After an answered entry: the reply's sequence bytes into the request, as
// they are.
inline void CopySequence(const ScanInfoReply& reply, ScanInfoRequest& request) {
  request.bytes[scan_request::kSequence] =
      reply.bytes[platform::scan_reply::kSequence];
  request.bytes[scan_request::kSequence + 1] =
      reply.bytes[platform::scan_reply::kSequence + 1];
}
// Before a request: the request's sequence bytes into the reply, so that an
// answer that writes no sequence of its own reads as not moved on.
inline void EchoSequence(const ScanInfoRequest& request, ScanInfoReply& reply) {
  reply.bytes[platform::scan_reply::kSequence] =
      request.bytes[scan_request::kSequence];
  reply.bytes[platform::scan_reply::kSequence + 1] =
      request.bytes[scan_request::kSequence + 1];
}
// Whether the reply's sequence bytes are the request's.
inline bool SameSequence(const ScanInfoReply& reply,
                         const ScanInfoRequest& request) {
  return reply.bytes[platform::scan_reply::kSequence] ==
             request.bytes[scan_request::kSequence] &&
         reply.bytes[platform::scan_reply::kSequence + 1] ==
             request.bytes[scan_request::kSequence + 1];
}

// The reply's fields.
// The name, trailing NULs removed: a view into the reply.
std::string_view ReplyFileName(const ScanInfoReply& reply);
// Both size fields. The low half is read as the program always read it:
// the four bytes reversed in place and taken as a little-endian long.
inline uint64_t ReplyFileSize(const ScanInfoReply& reply) {
  std::array<uint8_t, 4> low;
  std::memcpy(low.data(), reply.bytes.data() + platform::scan_reply::kSizeLow,
              4);
  ReverseLong(low);
  const uint32_t low_value = uint32_t{low[0]} | (uint32_t{low[1]} << 8) |
                             (uint32_t{low[2]} << 16) |
                             (uint32_t{low[3]} << 24);
  const uint32_t high_value = platform::ReadHighFirst32(
      reply.bytes.data() + platform::scan_reply::kSizeHigh);
  return (uint64_t{high_value} << 32) | low_value;
}
inline ObjectID ReplyOwner(const ScanInfoReply& reply) {
  ObjectID owner;
  std::memcpy(owner.data(), reply.bytes.data() + platform::scan_reply::kOwner,
              owner.size());
  return owner;
}
// The bytes the file system allocated for the file.
inline uint64_t ReplyAllocated(const ScanInfoReply& reply) {
  return platform::ReadHighFirst64(reply.bytes.data() +
                                   platform::scan_reply::kAllocated);
}

}  // namespace plenzor::netware
