#include "platform/linux/name_block.h"

#include <algorithm>

namespace plenzor::platform {

char* NameBlock::InNewChunk(size_t size) {
  // The rest of the last chunk is left unused: its bytes stay in place.
  const size_t last = more_.empty() ? kOwnRoom : more_.back().size;
  Chunk& chunk = more_.emplace_back();
  chunk.size = std::max(std::min(last * 2, kLargestChunk), size);
  chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk.size);
  next_ = chunk.bytes.get() + size;
  end_ = chunk.bytes.get() + chunk.size;
  return chunk.bytes.get();
}

size_t NameBlock::Bytes() const {
  size_t bytes = more_.capacity() * sizeof(Chunk);
  for (const Chunk& chunk : more_) bytes += chunk.size;
  return bytes;
}

}  // namespace plenzor::platform
