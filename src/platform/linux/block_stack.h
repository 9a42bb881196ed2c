// A stack in fixed blocks that it keeps: its elements never move, and a
// walk that goes down and back up the same levels allocates nothing once
// it has been that deep (a std::deque gives a block back each time the
// stack shrinks past one, and takes it again on the way down).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace plenzor::platform {

template <typename T, size_t kBlock = 32>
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
  // Only ever smaller: the elements past count end, deepest first; their
  // room is kept.
  void resize(size_t count) { Shrink(count); }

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
