// Framing of the shell's request and reply buffers: a 16-bit length, low
// byte first, then the body. Every check here keeps the server inside the
// spans it was handed, whatever the length words claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/shell_records.h"

namespace plenzor::platform {

// The body of a request (the bytes its length word counts), when the length
// word fits the span and the body holds at least the subfunction byte.
// (Inline: every file's two requests pass here.)
inline std::optional<std::span<const uint8_t>> RequestBody(
    std::span<const uint8_t> request) {
  if (request.size() < 2) return std::nullopt;
  const size_t length = ReadLengthWord(request.data());
  if (length < 1 || length > request.size() - 2) return std::nullopt;
  return request.subspan(2, length);
}

// The room of a reply (the bytes its length word offers), when the word fits
// the span and offers at least `needed` bytes.
inline std::optional<std::span<uint8_t>> ReplyRoom(std::span<uint8_t> reply,
                                                   size_t needed) {
  if (reply.size() < 2) return std::nullopt;
  const size_t room = ReadLengthWord(reply.data());
  if (room < needed || room > reply.size() - 2) return std::nullopt;
  return reply.subspan(2, room);
}

// Numbers inside the bodies: shell_records.h.

}  // namespace plenzor::platform
