#include "platform/linux/name_block.h"

#include <algorithm>

namespace plenzor::platform {

char* NameBlock::Allocate(size_t size) {
  if (chunks_.empty() || chunks_.back().size - used_ < size) {
    // The rest of the last chunk is left unused: its bytes stay in place.
    const size_t next = chunks_.empty()
                            ? kFirstChunk
                            : std::min(chunks_.back().size * 2, kLargestChunk);
    Chunk& chunk = chunks_.emplace_back();
    chunk.size = std::max(next, size);
    chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk.size);
    used_ = 0;
  }
  char* room = chunks_.back().bytes.get() + used_;
  used_ += size;
  return room;
}

size_t NameBlock::Bytes() const {
  size_t bytes = chunks_.capacity() * sizeof(Chunk);
  for (const Chunk& chunk : chunks_) bytes += chunk.size;
  return bytes;
}

}  // namespace plenzor::platform
