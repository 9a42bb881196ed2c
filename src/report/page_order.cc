/*
 * Sorts indexes rather than records, so blocks, owners and directories stay in place and callers
 * look figures up by position. Owner lists are first merged onto the owner table's 0-based
 * indexes, the same keys that RankOwners ranks. For directories, a priority queue picks what to
 * unfold next, and ChildrenOf finds the children by stepping over whole sub-trees in the flat
 * walk-order vector.
 */
#include "report/page_order.h"

#include <algorithm>
#include <numeric>
#include <queue>
#include <utility>

namespace plenzor::report {
namespace {

// Indexes 0..count-1 by `size` of each, largest first, stable.
template <typename Size>
std::vector<size_t> LargestFirst(size_t count, Size size) {
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  // The comparison must stay strict: with >= equal sizes would each come before the other, which
  // std::stable_sort does not allow.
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
  ranks.by_size = LargestFirst(owners.OwnerCount(), [&](size_t index) {
    return owners.Entry(index + 1).figures.disk_space;
  });
  ranks.rank_of.resize(ranks.by_size.size());
  for (size_t rank = 0; rank < ranks.by_size.size(); ++rank) {
    // Inverts by_size: disk spaces 5, 9, 7 give by_size {1, 2, 0} and rank_of {2, 0, 1}.
    ranks.rank_of[ranks.by_size[rank]] = rank;
  }
  return ranks;
}

BlockOwners OwnersOf(const BlockUsage& block, const OwnerTable& owners) {
  BlockOwners merged;
  for (const OwnerUsage& owner : block.owners) {
    const size_t index = owners.FindOwner(owner.name);
    // FindOwner counts from 1, with 0 for a name not found. Entries that reach the same key add
    // up.
    merged[index == 0 ? owners.OwnerCount() : index - 1].Add(owner.figures);
  }
  return merged;
}

std::vector<size_t> BlockOwnersBySize(const BlockOwners& merged) {
  // The map holds them in the table's order already.
  std::vector<std::pair<size_t, int64_t>> sized;
  for (const auto& [index, figures] : merged) {
    sized.emplace_back(index, figures.disk_space);
  }
  std::stable_sort(
      sized.begin(), sized.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<size_t> indexes;
  for (const auto& [index, size] : sized) indexes.push_back(index);
  return indexes;
}

BlockOwners OwnersOf(const DirectoryUsage& usage, const DirectoryNode& node,
                     const OwnerTable& owners) {
  BlockOwners merged;
  for (const DirectoryOwner& share : node.owners) {
    const size_t index = owners.FindOwner(usage.owners()[share.owner].name);
    merged[index == 0 ? owners.OwnerCount() : index - 1].Add(share.figures);
  }
  return merged;
}

std::vector<uint32_t> ChildrenOf(const DirectoryUsage& usage, uint32_t node) {
  const std::vector<DirectoryNode>& nodes = usage.directories();
  std::vector<uint32_t> children;
  // A sub-tree counts its own root, so a leaf has 1. Node 4 with subtree 6 ends at 10; a child at
  // 5 with subtree 3 puts the next at 8.
  const uint32_t end = node + nodes[node].subtree;
  for (uint32_t child = node + 1; child < end; child += nodes[child].subtree) {
    children.push_back(child);
  }
  return children;
}

DirectoryFolds UnfoldLargestFirst(const DirectoryUsage& usage, size_t budget) {
  const std::vector<DirectoryNode>& nodes = usage.directories();
  DirectoryFolds folds;
  // The largest first; of equal ones the first in walk order.
  using Candidate = std::pair<int64_t, int64_t>;  // disk space, -index
  std::priority_queue<Candidate> next;
  const auto offer = [&](uint32_t index) {
    if (nodes[index].subtree > 1) {
      // The queue pops the greatest pair, so the negated index makes the lower one win a tie.
      next.emplace(nodes[index].totals.disk_space, -int64_t{index});
    }
  };
  for (uint32_t index = 0; index < nodes.size();
       index += nodes[index].subtree) {
    offer(index);
  }
  while (!next.empty()) {
    const auto index = static_cast<uint32_t>(-next.top().second);
    next.pop();
    std::vector<uint32_t> children = ChildrenOf(usage, index);
    std::stable_sort(
        children.begin(), children.end(), [&](uint32_t a, uint32_t b) {
          return nodes[a].totals.disk_space > nodes[b].totals.disk_space;
        });
    const size_t shown = std::min(children.size(), kShownPerLevel);
    // 25 children take 21 rows, 20 shown and one "more" line; 20 children take just 20.
    const size_t rows = shown + (children.size() > shown ? 1 : 0);
    // Goes on instead of stopping, since a smaller directory with fewer children may still fit.
    // The one passed over is not offered again, and nothing below it ever is.
    if (folds.rows + rows > budget) continue;
    folds.rows += rows;
    children.resize(shown);
    // Children summed in the "more" line are not offered, so each unfolded directory below the top
    // level has a row to open from.
    for (const uint32_t child : children) offer(child);
    folds.shown.emplace(index, std::move(children));
  }
  return folds;
}

}  // namespace plenzor::report
