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
    // Usually no counter is near its largest value: the four sums are
    // made at once and tested together. Counters are at most 2^63 - 1, so
    // with every amount below 2^63 no sum wraps, and one passes the
    // largest value exactly when its top bit is set.
    const auto disk = static_cast<uint64_t>(file_disk_space);
    const uint64_t new_files = static_cast<uint64_t>(files) + 1;
    const uint64_t new_bytes = static_cast<uint64_t>(bytes) + size;
    const uint64_t new_disk = static_cast<uint64_t>(disk_space) + disk;
    const uint64_t new_allocated =
        static_cast<uint64_t>(allocated) + file_allocated;
    if (((size | disk | file_allocated | new_files | new_bytes | new_disk |
          new_allocated) >>
         63) == 0) {
      files = static_cast<int64_t>(new_files);
      bytes = static_cast<int64_t>(new_bytes);
      disk_space = static_cast<int64_t>(new_disk);
      allocated = static_cast<int64_t>(new_allocated);
      return true;
    }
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
