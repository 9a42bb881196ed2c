// The counters every counted file feeds: the directory totals of the block
// being counted, and the per-owner table kept in order of first appearance.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/usage_figures.h"
#include "report/owner_index_by_id.h"

namespace plenzor::report {

class DirectoryUsage;
class OwnerByBlock;

// FileDiskSpace for a unit that is no power of two: by a division, and a
// unit of 0 is the run-time error for division by zero (11).
int64_t FileDiskSpaceByDivision(uint64_t size, uint32_t allocation_unit);

// A file's disk-space charge: its size rounded up to whole allocation units,
// held at the largest counter value. A unit of 0 is the run-time error for
// division by zero (11). (Inline: every file passes here, and the usual unit
// is a power of two, where rounding up is a mask and a division would cost
// tens of cycles.)
inline int64_t FileDiskSpace(uint64_t size, uint32_t allocation_unit) {
  if (allocation_unit == 0 || (allocation_unit & (allocation_unit - 1)) != 0) {
    return FileDiskSpaceByDivision(size, allocation_unit);
  }
  constexpr uint64_t kLargest = std::numeric_limits<int64_t>::max();
  const uint64_t below_unit = allocation_unit - 1;
  uint64_t charge = 0;
  if (__builtin_add_overflow(size, below_unit, &charge)) return kLargest;
  charge &= ~below_unit;
  return static_cast<int64_t>(charge > kLargest ? kLargest : charge);
}

// A map keyed by name and looked up by string_view, so a search builds no
// string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};
template <typename Value>
using NameMap =
    std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

// An entry's OwnerFiles, OwnerSize and OwnerDiskSpace are its figures'
// files, bytes and disk space; its allocated bytes stay 0 (the export keeps
// them per block, OwnerByBlock).
struct OwnerEntry {
  std::string OwnerName;
  UsageFigures figures;
};

// Entries 1..OwnerCount() in order of first appearance; names compare byte
// for byte. FindOwner is O(1) through an index beside the entries.
class OwnerTable {
 public:
  size_t FindOwner(std::string_view name) const;  // 1-based; 0 when absent
  // Finds or adds the entry of a file whose owner has the object ID
  // `owner_id`, and charges the file to it: the entry last found for the ID
  // is tried before the search by name. Returns the entry's index, which
  // stays the owner's for the table's life (entries are never taken out).
  size_t ChargeOwner(std::string_view name, uint64_t size, int64_t disk_space,
                     uint32_t owner_id);
  // Charges a file to the entry at index (1-based, as ChargeOwner gave it).
  void ChargeOwnerAt(size_t index, uint64_t size, int64_t disk_space) {
    // OwnerFiles, OwnerSize and OwnerDiskSpace; no allocated bytes here.
    if (!entries_[index - 1].figures.Charge(size, disk_space, 0)) {
      saturated_ = true;
    }
  }
  size_t OwnerCount() const { return entries_.size(); }
  const OwnerEntry& Entry(size_t index) const { return entries_[index - 1]; }
  // Whether any owner's counter reached its largest value.
  bool saturated() const { return saturated_; }

 private:
  std::vector<OwnerEntry> entries_;
  bool saturated_ = false;
  NameMap<size_t> index_;
  // Where the entry last charged under an object ID is (1-based), tried
  // before the search by name and taken only when the name is the same.
  OwnerIndexById index_by_id_;

  size_t FindOrAdd(std::string_view name);
};

// Everything a counted file is charged to.
class Accounts {
 public:
  uint32_t AllocationUnit = 0;
  // The directory totals of the block being counted: BranchFiles,
  // BranchSize and BranchDiskSpace are its files, bytes and disk space.
  UsageFigures block;
  report::OwnerTable OwnerTable;

  // Whether a counter of a block reached its largest value (AddToCounter).
  bool block_saturated = false;
  // The owner-by-block figures, kept only when an export or a history was
  // asked for.
  OwnerByBlock* by_block = nullptr;
  // The figures per directory to a depth (/D:), kept only then.
  DirectoryUsage* by_directory = nullptr;

  // Charges a file to the block; returns its disk-space charge
  // (FileDiskSpace), which the owner's charge of the same file can take.
  // The bytes the file system allocated for it (st_blocks times 512) are
  // counted only when the owner-by-block figures are kept (an export or a
  // history): no other output has them.
  // (Inline, with ChargeOwnerAt: every file passes here.)
  int64_t ChargeBranch(uint64_t size, uint64_t allocated) {
    const int64_t disk_space = FileDiskSpace(size, AllocationUnit);
    // BranchFiles, BranchSize and BranchDiskSpace grow. The allocated bytes
    // are counted only for the owner-by-block figures: without an export or
    // a history no output has them, so they must not mark the run's figures
    // as held at their largest value.
    if (!block.Charge(size, disk_space, by_block != nullptr ? allocated : 0)) {
      block_saturated = true;
    }
    if (by_directory != nullptr) ChargeDirectory(size, disk_space, allocated);
    return disk_space;
  }
  // Returns the owner table's index of the owner's entry.
  size_t ChargeOwner(std::string_view name, uint64_t size, int64_t disk_space,
                     uint32_t owner_id, uint64_t allocated);
  // The same for an owner whose entry in the owner table is known (an index
  // ChargeOwner gave for this name).
  void ChargeOwnerAt(size_t index, std::string_view name, uint64_t size,
                     int64_t disk_space, uint32_t owner_id,
                     uint64_t allocated) {
    OwnerTable.ChargeOwnerAt(index, size, disk_space);
    if (by_block != nullptr || by_directory != nullptr) {
      ChargeOwnerElsewhere(name, size, disk_space, owner_id, allocated);
    }
  }
  void ClearBlock() { block = UsageFigures{}; }
  // Whether any counter, of a block or of an owner, reached its largest
  // value.
  bool AnySaturated() const {
    return block_saturated || OwnerTable.saturated();
  }

 private:
  // The per-directory figures of a file.
  void ChargeDirectory(uint64_t size, int64_t disk_space, uint64_t allocated);
  // The owner-by-block and per-directory figures of an owner's file.
  void ChargeOwnerElsewhere(std::string_view name, uint64_t size,
                            int64_t disk_space, uint32_t owner_id,
                            uint64_t allocated);
};

}  // namespace plenzor::report
