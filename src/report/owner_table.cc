/*
 * Works out disk-space charges for units that are no power of two and adds files to their owners'
 * counters. Accounts passes an owner's file first to its OwnerTable, then to the per-block and
 * per-directory figures where those are set. Table indexes are 1-based and entries are only
 * appended, so an index stays good while the table grows.
 */
#include "report/owner_table.h"

#include <limits>

#include "common/run_time_error.h"
#include "report/directory_usage.h"
#include "report/owner_by_block.h"

namespace plenzor::report {
namespace {

constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();

}  // namespace

int64_t FileDiskSpaceByDivision(uint64_t size, uint32_t allocation_unit) {
  if (allocation_unit == 0) {
    RaiseRunTimeError(ErrorNumber::kDivisionByZero,
                      FailurePlace::kDiskSpaceCharge);
  }
  // The remainder test rounds up without adding to size, which could wrap: size 1000 with unit 300
  // gives 3 + 1 units and a charge of 1200.
  const uint64_t units = size / allocation_unit + (size % allocation_unit != 0);
  // A charge beyond the widest counter is held at its largest value.
  // (Checked by the product, not by a second division.)
  uint64_t charge = 0;
  // Two cases need the limit: with the largest 64-bit size, unit 7 makes the product overflow,
  // while unit 3 divides it exactly and gives a product that fits uint64_t but not int64_t.
  if (__builtin_mul_overflow(units, uint64_t{allocation_unit}, &charge) ||
      charge > kLargest) {
    return kLargest;
  }
  return static_cast<int64_t>(charge);
}

size_t OwnerTable::FindOwner(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? 0 : found->second;
}

size_t OwnerTable::FindOrAdd(std::string_view name) {
  size_t index = FindOwner(name);
  if (index == 0) {
    entries_.push_back(OwnerEntry{std::string(name), {}});
    // The size after the push is the new entry's 1-based index, which leaves 0 free to mean absent
    // in FindOwner.
    index = entries_.size();
    index_.emplace(entries_.back().OwnerName, index);
  }
  return index;
}

size_t OwnerTable::ChargeOwner(std::string_view name, uint64_t size,
                               int64_t disk_space, uint32_t owner_id) {
  const size_t index = index_by_id_.Find(
      owner_id, [&](size_t at) { return entries_[at - 1].OwnerName == name; },
      [&] { return FindOrAdd(name); });
  ChargeOwnerAt(index, size, disk_space);
  return index;
}

void Accounts::ChargeDirectory(uint64_t size, int64_t disk_space,
                               uint64_t allocated) {
  // by_directory must be set here; ChargeBranch tests it before the call.
  by_directory->ChargeFile(size, disk_space, allocated);
}

size_t Accounts::ChargeOwner(std::string_view name, uint64_t size,
                             int64_t disk_space, uint32_t owner_id,
                             uint64_t allocated) {
  const size_t index = OwnerTable.ChargeOwner(name, size, disk_space, owner_id);
  ChargeOwnerElsewhere(name, size, disk_space, owner_id, allocated);
  return index;
}

void Accounts::ChargeOwnerElsewhere(std::string_view name, uint64_t size,
                                    int64_t disk_space, uint32_t owner_id,
                                    uint64_t allocated) {
  if (by_block != nullptr) {
    by_block->Charge(name, owner_id, size, disk_space, allocated);
  }
  if (by_directory != nullptr) {
    by_directory->ChargeOwner(name, owner_id, size, disk_space, allocated);
  }
}

}  // namespace plenzor::report
