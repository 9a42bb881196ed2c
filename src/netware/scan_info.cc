#include "netware/scan_info.h"

#include <algorithm>
#include <cstring>

#include "netware/object_name.h"
#include "netware/shell_gateway.h"

namespace plenzor::netware {

namespace {

constexpr size_t kSubfunction = 2;
constexpr size_t kSequence = 3;
constexpr size_t kHandle = 5;
constexpr size_t kAttributes = 6;
constexpr size_t kPathLength = 7;
constexpr size_t kPathText = 8;

constexpr size_t kReplySequence = 2;
constexpr size_t kReplyName = 4;
constexpr size_t kReplyNameWidth = 14;
constexpr size_t kReplySizeLow = 20;
constexpr size_t kReplyOwner = 32;
constexpr size_t kReplySizeHigh = 36;

// Four reply bytes, high byte first, as a number.
uint32_t HighFirst(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

}  // namespace

void SetScanHandle(ScanInfoRequest& request, uint8_t DirHandle) {
  request.bytes[kSubfunction] = 0x0F;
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
  request.bytes[0] = static_cast<uint8_t>(total & 0xFF);
  request.bytes[1] = static_cast<uint8_t>(total >> 8);
  request.bytes[kSequence] = 0xFF;
  request.bytes[kSequence + 1] = 0xFF;
  request.bytes[kAttributes] = 0;

  reply.bytes[0] = static_cast<uint8_t>(ScanInfoReply::kRoom & 0xFF);
  reply.bytes[1] = static_cast<uint8_t>(ScanInfoReply::kRoom >> 8);
}

void CopySequence(const ScanInfoReply& reply, ScanInfoRequest& request) {
  request.bytes[kSequence] = reply.bytes[kReplySequence];
  request.bytes[kSequence + 1] = reply.bytes[kReplySequence + 1];
}

std::string ReplyFileName(const ScanInfoReply& reply) {
  return TrimTrailingNuls(reply.bytes.data() + kReplyName, kReplyNameWidth);
}

uint64_t ReplyFileSize(const ScanInfoReply& reply) {
  // The low half is read as the program always read it: the four bytes
  // reversed in place and taken as a little-endian long.
  std::array<uint8_t, 4> low;
  std::memcpy(low.data(), reply.bytes.data() + kReplySizeLow, 4);
  ReverseLong(low);
  const uint32_t low_value = uint32_t{low[0]} | (uint32_t{low[1]} << 8) |
                             (uint32_t{low[2]} << 16) |
                             (uint32_t{low[3]} << 24);
  const uint32_t high_value = HighFirst(reply.bytes.data() + kReplySizeHigh);
  return (uint64_t{high_value} << 32) | low_value;
}

ObjectID ReplyOwner(const ScanInfoReply& reply) {
  ObjectID owner;
  std::memcpy(owner.data(), reply.bytes.data() + kReplyOwner, owner.size());
  return owner;
}

}  // namespace plenzor::netware
