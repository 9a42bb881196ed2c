// A value kept per 32-bit ID in a few slots that a hash of the ID picks; a
// slot holds the last ID kept in it. For answers that come again and again
// for the same few IDs (the files of a few owners interleave): asked once
// per ID, and again only when another ID took its slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace plenzor {

template <typename Value, int kSlotBits = 6>
class IdSlots {
 public:
  // The value kept for id; nullptr when its slot holds none or another's.
  const Value* Find(uint32_t id) const {
    const Slot& slot = slots_[SlotOf(id)];
    return slot.filled && slot.id == id ? &slot.value : nullptr;
  }
  void Keep(uint32_t id, Value value) {
    slots_[SlotOf(id)] = Slot{id, true, std::move(value)};
  }
  void Clear() { slots_ = {}; }

 private:
  static size_t SlotOf(uint32_t id) {
    return (id * uint32_t{0x9E3779B1}) >> (32 - kSlotBits);
  }
  struct Slot {
    uint32_t id = 0;
    bool filled = false;
    Value value{};
  };
  std::array<Slot, size_t{1} << kSlotBits> slots_{};
};

}  // namespace plenzor
