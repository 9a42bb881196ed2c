// The order the page shows blocks and owners in: by disk space, largest
// first, ties in the report's order. The report itself keeps its order.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "report/owner_by_block.h"
#include "report/owner_table.h"

namespace plenzor::report {

// Indexes into blocks.blocks(), the largest block first.
std::vector<size_t> BlocksBySize(const OwnerByBlock& blocks);

// The owner table's owners (0-based places) by disk space, and each
// place's rank in that order, which gives its colour.
struct OwnerRanks {
  std::vector<size_t> by_size;  // rank -> place
  std::vector<size_t> rank_of;  // place -> rank
  // The rank of a place; a place the table lacks ranks after all.
  size_t Rank(size_t place) const {
    return place < rank_of.size() ? rank_of[place] : rank_of.size();
  }
};
OwnerRanks RankOwners(const OwnerTable& owners);

// One block's owners merged by name, as the owner table has them, keyed by
// their 0-based place in it; a name the table lacks (none should) is keyed
// by the table's owner count.
using BlockOwners = std::map<size_t, UsageFigures>;
BlockOwners OwnersOf(const BlockUsage& block, const OwnerTable& owners);

// A block's owners (places) by their disk space in the block, largest
// first, ties in the owner table's order.
std::vector<size_t> BlockOwnersBySize(const BlockOwners& merged);

}  // namespace plenzor::report
