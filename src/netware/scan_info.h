// Scan File Information (E3h, subfunction 0Fh): the request and reply records,
// one pair for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// After an answered entry: the reply's sequence bytes into the request, as
// they are.
void CopySequence(const ScanInfoReply& reply, ScanInfoRequest& request);
// Before a request: the request's sequence bytes into the reply, so that an
// answer that writes no sequence of its own reads as not moved on.
void EchoSequence(const ScanInfoRequest& request, ScanInfoReply& reply);
// Whether the reply's sequence bytes are the request's.
bool SameSequence(const ScanInfoReply& reply, const ScanInfoRequest& request);

// The reply's fields.
// The name, trailing NULs removed: a view into the reply.
std::string_view ReplyFileName(const ScanInfoReply& reply);
uint64_t ReplyFileSize(const ScanInfoReply& reply);  // both size fields
ObjectID ReplyOwner(const ScanInfoReply& reply);
// The bytes the file system allocated for the file.
uint64_t ReplyAllocated(const ScanInfoReply& reply);

}  // namespace plenzor::netware
