/*
 * Cuts the body out of a length-prefixed buffer, giving a view into the caller's bytes, or nullopt
 * when the length word doesn't fit.
 */
#include "platform/server/framing.h"

namespace plenzor::platform {

std::optional<std::span<const uint8_t>> RequestBody(
    std::span<const uint8_t> request) {
  if (request.size() < 2) return std::nullopt;
  const size_t length = ReadLengthWord(request.data());
  // The subtraction can't wrap, since spans under two bytes have already returned.
  if (length < 1 || length > request.size() - 2) return std::nullopt;
  return request.subspan(2, length);
}

std::optional<std::span<uint8_t>> ReplyRoom(std::span<uint8_t> reply,
                                            size_t needed) {
  if (reply.size() < 2) return std::nullopt;
  const size_t room = ReadLengthWord(reply.data());
  if (room < needed || room > reply.size() - 2) return std::nullopt;
  return reply.subspan(2, room);
}

}  // namespace plenzor::platform
