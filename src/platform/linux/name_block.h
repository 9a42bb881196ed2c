// The bytes of one listing's names. They are written into chunks that are
// never moved or freed while the block lives, so a pointer into one stays
// valid however many names follow. Chunks start small and double up to a
// limit: a small directory costs a few hundred bytes, and a huge one is
// never copied as it grows.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace plenzor::platform {

class NameBlock {
 public:
  NameBlock() = default;
  NameBlock(const NameBlock&) = delete;
  NameBlock& operator=(const NameBlock&) = delete;

  // Room for `size` bytes in a row, valid as long as the block.
  char* Allocate(size_t size);
  // What the block holds: its chunks and their bookkeeping.
  size_t Bytes() const;

 private:
  static constexpr size_t kFirstChunk = 256;
  static constexpr size_t kLargestChunk = size_t{64} << 10;

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  Chunk& Last() { return more_.empty() ? first_ : more_.back(); }

  // The first chunk apart: most listings need no other, and then no
  // vector of chunks is allocated (one malloc a listing fewer).
  Chunk first_;
  std::vector<Chunk> more_;
  size_t used_ = 0;  // of the last chunk
};

}  // namespace plenzor::platform
