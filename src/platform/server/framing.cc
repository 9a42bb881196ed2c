#include "platform/server/framing.h"

namespace plenzor::platform {

namespace {

size_t LengthWord(const uint8_t* bytes) {
  return size_t{bytes[0]} | (size_t{bytes[1]} << 8);
}

}  // namespace

std::optional<std::span<const uint8_t>> RequestBody(
    std::span<const uint8_t> request) {
  if (request.size() < 2) return std::nullopt;
  const size_t length = LengthWord(request.data());
  if (length < 1 || length > request.size() - 2) return std::nullopt;
  return request.subspan(2, length);
}

std::optional<std::span<uint8_t>> ReplyRoom(std::span<uint8_t> reply,
                                            size_t needed) {
  if (reply.size() < 2) return std::nullopt;
  const size_t room = LengthWord(reply.data());
  if (room < needed || room > reply.size() - 2) return std::nullopt;
  return reply.subspan(2, room);
}

uint16_t ReadHighFirst16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t ReadHighFirst32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

void WriteHighFirst16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}

void WriteHighFirst32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

}  // namespace plenzor::platform
