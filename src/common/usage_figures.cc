#include "common/usage_figures.h"

#include <limits>

namespace plenzor {
namespace {

constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();

}  // namespace

bool AddToCounter(int64_t& counter, uint64_t amount) {
  // Counters never go below 0, so the room left is exact.
  const uint64_t room = kLargest - static_cast<uint64_t>(counter);
  if (amount > room) {
    counter = static_cast<int64_t>(kLargest);
    return false;
  }
  counter += static_cast<int64_t>(amount);
  return true;
}

bool UsageFigures::Charge(uint64_t size, int64_t file_disk_space,
                          uint64_t file_allocated) {
  bool exact = AddToCounter(files, 1);
  exact &= AddToCounter(bytes, size);
  exact &= AddToCounter(disk_space, static_cast<uint64_t>(file_disk_space));
  exact &= AddToCounter(allocated, file_allocated);
  return exact;
}

bool UsageFigures::Add(const UsageFigures& other) {
  bool exact = AddToCounter(files, static_cast<uint64_t>(other.files));
  exact &= AddToCounter(bytes, static_cast<uint64_t>(other.bytes));
  exact &= AddToCounter(disk_space, static_cast<uint64_t>(other.disk_space));
  exact &= AddToCounter(allocated, static_cast<uint64_t>(other.allocated));
  return exact;
}

UsageFigures UsageFigures::Less(const UsageFigures& before) const {
  return {files - before.files, bytes - before.bytes,
          disk_space - before.disk_space, allocated - before.allocated};
}

}  // namespace plenzor
