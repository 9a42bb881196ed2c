// The four figures every count of the run keeps, whoever it is for: a
// block, an owner, an owner within a block, the whole run, and a run of
// the history. Each counter holds at its largest value instead of
// wrapping, so usage can never be hidden by a sum that wraps to a small
// number.
#pragma once

#include <cstdint>
#include <limits>

namespace plenzor {

// Adds to a counter that never goes below 0, holding it at its largest
// value instead of wrapping. Returns false when the counter saturated.
// (Inline, with Charge: every counted file is charged two or three times.)
inline bool AddToCounter(int64_t& counter, uint64_t amount) {
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  // Counters never go below 0, so the room left is exact.
  const uint64_t room = kLargest - static_cast<uint64_t>(counter);
  if (amount > room) {
    counter = static_cast<int64_t>(kLargest);
    return false;
  }
  counter += static_cast<int64_t>(amount);
  return true;
}

struct UsageFigures {
  int64_t files = 0;
  int64_t bytes = 0;
  int64_t disk_space = 0;
  // The bytes the file system allocated (st_blocks times 512): the
  // export's and the history's own figure, which the report does not show.
  int64_t allocated = 0;

  // One file. Returns false when a counter saturated (AddToCounter).
  bool Charge(uint64_t size, int64_t file_disk_space, uint64_t file_allocated) {
    bool exact = AddToCounter(files, 1);
    exact &= AddToCounter(bytes, size);
    exact &= AddToCounter(disk_space, static_cast<uint64_t>(file_disk_space));
    exact &= AddToCounter(allocated, file_allocated);
    return exact;
  }
  // Another's figures, held the same way; false when a counter saturated.
  bool Add(const UsageFigures& other);
  // These figures less `before`. Figures never pass the largest counter,
  // so the difference of two always fits.
  UsageFigures Less(const UsageFigures& before) const;

  friend bool operator==(const UsageFigures&, const UsageFigures&) = default;
};

}  // namespace plenzor
