// The order the page shows blocks and owners in: by disk space, largest
// first, ties in the report's order. The report itself keeps its order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "report/directory_usage.h"
#include "report/owner_by_block.h"
#include "report/owner_table.h"

namespace plenzor::report {

// Indexes into blocks.blocks(), the largest block first.
std::vector<size_t> BlocksBySize(const OwnerByBlock& blocks);

// The owner table's owners (0-based indexes) by disk space, and each
// index's rank in that order, which gives its colour.
struct OwnerRanks {
  std::vector<size_t> by_size;  // rank -> index
  std::vector<size_t> rank_of;  // index -> rank
  // The rank of an index; an index the table lacks ranks after all.
  size_t Rank(size_t index) const {
    return index < rank_of.size() ? rank_of[index] : rank_of.size();
  }
};
OwnerRanks RankOwners(const OwnerTable& owners);

// One block's owners merged by name, as the owner table has them, keyed by
// their 0-based index in it; a name the table lacks (none should) is keyed
// by the table's owner count.
using BlockOwners = std::map<size_t, UsageFigures>;
BlockOwners OwnersOf(const BlockUsage& block, const OwnerTable& owners);

// A block's owners (indexes) by their disk space in the block, largest
// first, ties in the owner table's order.
std::vector<size_t> BlockOwnersBySize(const BlockOwners& merged);

// A kept directory's owners merged by name and keyed the same way.
BlockOwners OwnersOf(const DirectoryUsage& usage, const DirectoryNode& node,
                     const OwnerTable& owners);

// Of each directory the page unfolds, the kShownPerLevel largest children
// are shown and the rest summed on one line.
inline constexpr size_t kShownPerLevel = 20;
// The rows of sub-directories (and of their "more" lines) in the whole
// page, whatever the volume: some 2 KiB each at most, so the page stays
// near 1 MiB of them however many directories are kept.
inline constexpr size_t kShownDirectoryRows = 500;

// Which kept directories the page unfolds, and into which children. The
// depth-1 directories are the blocks, always shown; then the largest
// directory shown with children unfolds next, across the whole tree, as
// long as its rows fit in `budget`. So a large directory deep down opens
// before a small one near the top, and one whose rows do not fit stays a
// row of its own, its figures holding everything below it.
struct DirectoryFolds {
  // Per unfolded directory (its index in walk order): the indexes of the
  // children shown, largest first, ties in walk order.
  std::unordered_map<uint32_t, std::vector<uint32_t>> shown;
  size_t rows = 0;  // the rows they take, "more" lines included
};
DirectoryFolds UnfoldLargestFirst(const DirectoryUsage& usage,
                                  size_t budget = kShownDirectoryRows);

// The indexes of a kept directory's children, in walk order.
std::vector<uint32_t> ChildrenOf(const DirectoryUsage& usage, uint32_t node);

}  // namespace plenzor::report
