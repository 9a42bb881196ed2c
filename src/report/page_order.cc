#include "report/page_order.h"

#include <algorithm>
#include <numeric>

namespace plenzor::report {
namespace {

// Indexes 0..count-1 by `size` of each, largest first, stable.
template <typename Size>
std::vector<size_t> LargestFirst(size_t count, Size size) {
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return size(a) > size(b); });
  return order;
}

}  // namespace

std::vector<size_t> BlocksBySize(const OwnerByBlock& blocks) {
  return LargestFirst(blocks.blocks().size(), [&](size_t b) {
    return blocks.blocks()[b].totals.disk_space;
  });
}

OwnerRanks RankOwners(const OwnerTable& owners) {
  OwnerRanks ranks;
  ranks.by_size = LargestFirst(owners.OwnerCount(), [&](size_t place) {
    return owners.Entry(place + 1).figures.disk_space;
  });
  ranks.rank_of.resize(ranks.by_size.size());
  for (size_t rank = 0; rank < ranks.by_size.size(); ++rank) {
    ranks.rank_of[ranks.by_size[rank]] = rank;
  }
  return ranks;
}

BlockOwners OwnersOf(const BlockUsage& block, const OwnerTable& owners) {
  BlockOwners merged;
  for (const OwnerUsage& owner : block.owners) {
    const size_t place = owners.FindOwner(owner.name);
    merged[place == 0 ? owners.OwnerCount() : place - 1].Add(owner.figures);
  }
  return merged;
}

std::vector<size_t> BlockOwnersBySize(const BlockOwners& merged) {
  // The map holds them in the table's order already.
  std::vector<std::pair<size_t, int64_t>> sized;
  for (const auto& [place, figures] : merged) {
    sized.emplace_back(place, figures.disk_space);
  }
  std::stable_sort(
      sized.begin(), sized.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<size_t> places;
  for (const auto& [place, size] : sized) places.push_back(place);
  return places;
}

}  // namespace plenzor::report
