#include "platform/linux/name_block.h"

#include <algorithm>

namespace plenzor::platform {

char* NameBlock::Allocate(size_t size) {
  if (first_.bytes == nullptr || Last().size - used_ < size) {
    // The rest of the last chunk is left unused: its bytes stay in place.
    const size_t next = first_.bytes == nullptr
                            ? kFirstChunk
                            : std::min(Last().size * 2, kLargestChunk);
    Chunk& chunk = first_.bytes == nullptr ? first_ : more_.emplace_back();
    chunk.size = std::max(next, size);
    chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk.size);
    used_ = 0;
  }
  char* room = Last().bytes.get() + used_;
  used_ += size;
  return room;
}

size_t NameBlock::Bytes() const {
  size_t bytes = first_.size + more_.capacity() * sizeof(Chunk);
  for (const Chunk& chunk : more_) bytes += chunk.size;
  return bytes;
}

}  // namespace plenzor::platform
