// The bytes of one listing's names. They are written into chunks that are
// never moved or freed while the block lives, so a pointer into one stays
// valid however many names follow. The first chunk is the block's own room
// (no allocation for a directory of a few dozen names); the others start
// at twice that and double up to a limit, so a huge directory's names are
// never copied as they grow.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace plenzor::platform {

class NameBlock {
 public:
  NameBlock() = default;
  // Names point into the block's own room: neither copied nor moved.
  NameBlock(const NameBlock&) = delete;
  NameBlock& operator=(const NameBlock&) = delete;

  // Room for `size` bytes in a row, valid as long as the block. (Inline:
  // one call a name, nearly all of them in the chunk there is.)
  char* Allocate(size_t size) {
    if (static_cast<size_t>(end_ - next_) < size) return InNewChunk(size);
    char* at = next_;
    next_ += size;
    return at;
  }
  // What the block holds beyond its own size: its other chunks and their
  // bookkeeping.
  size_t Bytes() const;

 private:
  static constexpr size_t kOwnRoom = 256;
  static constexpr size_t kLargestChunk = size_t{64} << 10;

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  char* InNewChunk(size_t size);

  char own_[kOwnRoom];
  std::vector<Chunk> more_;
  // The last chunk's room left.
  char* next_ = own_;
  char* end_ = own_ + kOwnRoom;
};

}  // namespace plenzor::platform
