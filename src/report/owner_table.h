// The counters every counted file feeds: the directory totals of the block
// being counted, and the per-owner table kept in order of first appearance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/id_slots.h"

namespace plenzor::report {

class DirectoryUsage;
class OwnerByBlock;

// Adds to a counter that holds at its largest value instead of wrapping, so
// usage can never be hidden by a sum that wraps to a small number. Returns
// false when the counter saturated.
bool AddToCounter(int64_t& counter, uint64_t amount);

// A file's disk-space charge: its size rounded up to whole allocation units.
// A unit of 0 is the run-time error for division by zero (11).
int64_t FileDiskSpace(uint64_t size, uint32_t allocation_unit);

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

struct OwnerEntry {
  std::string OwnerName;
  int64_t OwnerFiles = 0;
  int64_t OwnerSize = 0;
  int64_t OwnerDiskSpace = 0;
};

// Entries 1..OwnerCount() in order of first appearance; names compare byte
// for byte. FindOwner is O(1) through an index beside the entries.
class OwnerTable {
 public:
  size_t FindOwner(std::string_view name) const;  // 1-based; 0 when absent
  // Finds or adds the entry of a file whose owner has the object ID
  // `owner_id`, and charges the file to it: the entry last found for the ID
  // is tried before the search by name.
  void ChargeOwner(std::string_view name, uint64_t size, int64_t disk_space,
                   uint32_t owner_id);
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
  IdSlots<size_t> places_;

  size_t FindOrAdd(std::string_view name);
  void Charge(size_t index, uint64_t size, int64_t disk_space);
};

struct DirectoryTotals {
  int64_t BranchFiles = 0;
  int64_t BranchSize = 0;
  int64_t BranchDiskSpace = 0;
};

// Everything a counted file is charged to.
class Accounts {
 public:
  uint32_t AllocationUnit = 0;
  DirectoryTotals block;  // the block being counted
  report::OwnerTable OwnerTable;

  // Whether any counter, of a block or of an owner, reached its largest
  // value (AddToCounter).
  bool saturated = false;
  // The owner-by-block figures, kept only when an export was asked for.
  OwnerByBlock* by_block = nullptr;
  // The figures per directory to a depth (/D:), kept only then.
  DirectoryUsage* by_directory = nullptr;

  // Charges a file to the block; returns its disk-space charge
  // (FileDiskSpace), which the owner's charge of the same file can take.
  // The bytes the file system allocated for it (st_blocks times 512) go to
  // the owner-by-block figures only.
  int64_t ChargeBranch(uint64_t size, uint64_t allocated);
  void ChargeOwner(std::string_view name, uint64_t size, int64_t disk_space,
                   uint32_t owner_id, uint64_t allocated);
  void ClearBlock() { block = DirectoryTotals{}; }
  bool Saturated() const { return saturated || OwnerTable.saturated(); }
};

}  // namespace plenzor::report
