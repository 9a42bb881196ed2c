#include "netware/scan_info.h"

#include <algorithm>
#include <cstring>

#include "netware/object_name.h"
#include "netware/shell_gateway.h"
#include "platform/shell_records.h"

namespace plenzor::netware {

namespace {

constexpr size_t kSubfunction = 2;
constexpr size_t kSequence = 3;
constexpr size_t kHandle = 5;
constexpr size_t kAttributes = 6;
constexpr size_t kPathLength = 7;
constexpr size_t kPathText = 8;

namespace reply = platform::scan_reply;

}  // namespace

void SetScanHandle(ScanInfoRequest& request, uint8_t DirHandle) {
  request.bytes[kSubfunction] = platform::subfunction::kScanFileInformation;
  request.bytes[kHandle] = DirHandle;
}

uint8_t ScanHandle(const ScanInfoRequest& request) {
  return request.bytes[kHandle];
}

void PrepareScan(ScanInfoRequest& request, ScanInfoReply& reply,
                 std::string_view server_path) {
  const size_t length = std::min(server_path.size(), kScanPathField);
  uint8_t* field = request.bytes.data() + kPathText;
  std::memcpy(field, server_path.data(), length);
  std::memset(field + length, ' ', kScanPathField - length);
  request.bytes[kPathLength] = static_cast<uint8_t>(length);

  const size_t total = length + 6;
  platform::WriteLengthWord(request.bytes.data(), static_cast<uint16_t>(total));
  request.bytes[kSequence] = 0xFF;
  request.bytes[kSequence + 1] = 0xFF;
  request.bytes[kAttributes] = 0;

  platform::WriteLengthWord(reply.bytes.data(), ScanInfoReply::kRoom);
}

void CopySequence(const ScanInfoReply& reply, ScanInfoRequest& request) {
  request.bytes[kSequence] = reply.bytes[reply::kSequence];
  request.bytes[kSequence + 1] = reply.bytes[reply::kSequence + 1];
}

void EchoSequence(const ScanInfoRequest& request, ScanInfoReply& reply) {
  reply.bytes[reply::kSequence] = request.bytes[kSequence];
  reply.bytes[reply::kSequence + 1] = request.bytes[kSequence + 1];
}

bool SameSequence(const ScanInfoReply& reply, const ScanInfoRequest& request) {
  return reply.bytes[reply::kSequence] == request.bytes[kSequence] &&
         reply.bytes[reply::kSequence + 1] == request.bytes[kSequence + 1];
}

std::string_view ReplyFileName(const ScanInfoReply& reply) {
  return TrimTrailingNuls(reply.bytes.data() + reply::kName, reply::kNameWidth);
}

uint64_t ReplyFileSize(const ScanInfoReply& reply) {
  // The low half is read as the program always read it: the four bytes
  // reversed in place and taken as a little-endian long.
  std::array<uint8_t, 4> low;
  std::memcpy(low.data(), reply.bytes.data() + reply::kSizeLow, 4);
  ReverseLong(low);
  const uint32_t low_value = uint32_t{low[0]} | (uint32_t{low[1]} << 8) |
                             (uint32_t{low[2]} << 16) |
                             (uint32_t{low[3]} << 24);
  const uint32_t high_value =
      platform::ReadHighFirst32(reply.bytes.data() + reply::kSizeHigh);
  return (uint64_t{high_value} << 32) | low_value;
}

uint64_t ReplyAllocated(const ScanInfoReply& reply) {
  return platform::ReadHighFirst64(reply.bytes.data() + reply::kAllocated);
}

ObjectID ReplyOwner(const ScanInfoReply& reply) {
  ObjectID owner;
  std::memcpy(owner.data(), reply.bytes.data() + reply::kOwner, owner.size());
  return owner;
}

}  // namespace plenzor::netware
