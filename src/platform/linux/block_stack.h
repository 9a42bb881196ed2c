// A stack in fixed blocks: its elements never move, and it keeps one
// block past those in use, so that a walk going down and back up across a
// block's end allocates nothing (a std::deque gives a block back each time
// the stack shrinks past one, and takes it again on the way down), while
// a stack cut back far costs little more than what it still holds.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plenzor::platform {

template <typename T, size_t kBlock = 8>
class BlockStack {
 public:
  BlockStack() = default;
  ~BlockStack() { Shrink(0); }
  BlockStack(BlockStack&& other) noexcept
      : blocks_(std::move(other.blocks_)), size_(other.size_) {
    other.size_ = 0;
  }
  BlockStack& operator=(BlockStack&& other) noexcept {
    if (this != &other) {
      Shrink(0);
      blocks_ = std::move(other.blocks_);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }
  BlockStack(const BlockStack&) = delete;
  BlockStack& operator=(const BlockStack&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return *At(i); }
  const T& operator[](size_t i) const { return *At(i); }
  T& back() { return *At(size_ - 1); }
  const T& back() const { return *At(size_ - 1); }

  T& emplace_back() {
    if (size_ == blocks_.size() * kBlock) {
      blocks_.push_back(std::make_unique<Room[]>(kBlock));
    }
    T* made = ::new (static_cast<void*>(At(size_))) T();
    ++size_;
    return *made;
  }
  // Only ever smaller: the elements past count end, deepest first; the
  // blocks past the one after the last in use are given back.
  void resize(size_t count) {
    Shrink(count);
    const size_t in_use = (size_ + kBlock - 1) / kBlock;
    if (blocks_.size() > in_use + 1) blocks_.resize(in_use + 1);
  }

 private:
  struct Room {
    alignas(T) std::byte bytes[sizeof(T)];
  };

  T* At(size_t i) const {
    return std::launder(
        reinterpret_cast<T*>(blocks_[i / kBlock][i % kBlock].bytes));
  }
  void Shrink(size_t count) {
    while (size_ > count) {
      --size_;
      At(size_)->~T();
    }
  }

  std::vector<std::unique_ptr<Room[]>> blocks_;
  size_t size_ = 0;
};

}  // namespace plenzor::platform
