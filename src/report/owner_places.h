// Where an owner last met under an object ID was found, so the next file of
// that ID is charged without a search by name. A few bits of the ID pick a
// slot; the slot keeps the ID and a 1-based place. It is only a guess: the
// caller takes the place only when the entry there has the name (and ID)
// asked for, so an ID whose name changes, one name under many IDs, or two
// IDs on one slot are charged exactly as a search by name would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plenzor::report {

class OwnerPlaces {
 public:
  // The place kept for `id`; 0 when none is.
  size_t Guess(uint32_t id) const {
    const Slot& slot = slots_[SlotOf(id)];
    return slot.id == id ? slot.place : 0;
  }
  void Keep(uint32_t id, size_t place) { slots_[SlotOf(id)] = Slot{id, place}; }
  void Clear() { slots_ = {}; }

 private:
  static constexpr int kSlotBits = 6;
  static size_t SlotOf(uint32_t id) {
    return (id * uint32_t{0x9E3779B1}) >> (32 - kSlotBits);
  }
  struct Slot {
    uint32_t id = 0;
    size_t place = 0;  // 0: empty
  };
  std::array<Slot, size_t{1} << kSlotBits> slots_{};
};

}  // namespace plenzor::report
