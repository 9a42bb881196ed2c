#include "report/owner_table.h"

#include <limits>

#include "common/run_time_error.h"
#include "report/directory_usage.h"
#include "report/owner_by_block.h"

namespace plenzor::report {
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

int64_t FileDiskSpace(uint64_t size, uint32_t allocation_unit) {
  if (allocation_unit == 0) {
    RaiseRunTimeError(ErrorNumber::kDivisionByZero,
                      FailurePlace::kDiskSpaceCharge);
  }
  uint64_t units = size / allocation_unit + (size % allocation_unit != 0);
  // A charge beyond the widest counter is held at its largest value.
  if (units > kLargest / allocation_unit) return kLargest;
  return static_cast<int64_t>(units * allocation_unit);
}

size_t OwnerTable::FindOwner(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? 0 : found->second;
}

size_t OwnerTable::FindOrAdd(std::string_view name) {
  size_t index = FindOwner(name);
  if (index == 0) {
    entries_.push_back(OwnerEntry{std::string(name)});
    index = entries_.size();
    index_.emplace(entries_.back().OwnerName, index);
  }
  return index;
}

void OwnerTable::ChargeOwner(std::string_view name, uint64_t size,
                             int64_t disk_space, uint32_t owner_id) {
  const size_t* kept = places_.Find(owner_id);
  size_t index = kept == nullptr ? 0 : *kept;
  if (index == 0 || entries_[index - 1].OwnerName != name) {
    index = FindOrAdd(name);
    places_.Keep(owner_id, index);
  }
  Charge(index, size, disk_space);
}

void OwnerTable::Charge(size_t index, uint64_t size, int64_t disk_space) {
  OwnerEntry& entry = entries_[index - 1];
  bool exact = AddToCounter(entry.OwnerFiles, 1);
  exact &= AddToCounter(entry.OwnerSize, size);
  exact &=
      AddToCounter(entry.OwnerDiskSpace, static_cast<uint64_t>(disk_space));
  if (!exact) saturated_ = true;
}

int64_t Accounts::ChargeBranch(uint64_t size, uint64_t allocated) {
  const int64_t disk_space = FileDiskSpace(size, AllocationUnit);
  bool exact = AddToCounter(block.BranchFiles, 1);
  exact &= AddToCounter(block.BranchSize, size);
  exact &=
      AddToCounter(block.BranchDiskSpace, static_cast<uint64_t>(disk_space));
  if (!exact) saturated = true;
  if (by_block != nullptr) by_block->ChargeBlock(allocated);
  if (by_directory != nullptr) {
    by_directory->ChargeFile(size, disk_space, allocated);
  }
  return disk_space;
}

void Accounts::ChargeOwner(std::string_view name, uint64_t size,
                           int64_t disk_space, uint32_t owner_id,
                           uint64_t allocated) {
  OwnerTable.ChargeOwner(name, size, disk_space, owner_id);
  if (by_block != nullptr) {
    by_block->Charge(name, owner_id, size, disk_space, allocated);
  }
  if (by_directory != nullptr) {
    by_directory->ChargeOwner(name, owner_id, size, disk_space, allocated);
  }
}

}  // namespace plenzor::report
