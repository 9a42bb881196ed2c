/*
 * Builds a list of owners for each block and, from these, one for the run. Charges gather in
 * current_ until EndBlock moves it to blocks_ and empties both indexes. RunOwners reads blocks_
 * alone, so it sees a block only once that block is closed, and there it adds up the separate
 * entries an owner has in different blocks.
 */
#include "report/owner_by_block.h"

#include <functional>
#include <utility>

namespace plenzor::report {

size_t OwnerByBlock::OwnerKeyHash::operator()(const OwnerKeyView& key) const {
  return std::hash<std::string_view>{}(key.name) ^
         (std::hash<uint32_t>{}(key.id) * 0x9E3779B97F4A7C15ull);
}

void OwnerByBlock::Charge(std::string_view owner, uint32_t owner_id,
                          uint64_t size, int64_t disk_space,
                          uint64_t allocated) {
  const size_t index = current_index_by_id_.Find(
      owner_id,
      [&](size_t at) {
        const OwnerUsage& usage = current_.owners[at];
        return usage.id == owner_id && usage.name == owner;
      },
      [&] {
        auto found = current_index_.find(OwnerKeyView{owner_id, owner});
        if (found != current_index_.end()) return found->second;
        current_.owners.push_back(OwnerUsage{owner_id, std::string(owner), {}});
        current_index_.emplace(OwnerKey{owner_id, std::string(owner)},
                               current_.owners.size() - 1);
        return current_.owners.size() - 1;
      });
  // Each owner's figures are a part of the block's, which say when one
  // was held at its largest value.
  current_.owners[index].figures.Charge(size, disk_space, allocated);
}

void OwnerByBlock::EndBlock(std::string_view name, const UsageFigures& totals) {
  current_.name = std::string(name);
  current_.totals = totals;
  blocks_.push_back(std::move(current_));
  // A moved-from BlockUsage has no promised contents, so it is replaced; the indexes go with it,
  // since a kept position would point into the closed block's owners.
  current_ = BlockUsage{};
  current_index_.clear();
  current_index_by_id_.Clear();
}

std::vector<OwnerUsage> OwnerByBlock::RunOwners() const {
  std::vector<OwnerUsage> owners;
  std::unordered_map<OwnerKey, size_t, OwnerKeyHash, OwnerKeyEqual> index;
  for (const BlockUsage& block : blocks_) {
    for (const OwnerUsage& owner : block.owners) {
      // owners.size() is the position the push below will fill; for a key already present
      // try_emplace leaves the stored position alone, so later blocks add to the first entry.
      auto [at, added] =
          index.try_emplace(OwnerKey{owner.id, owner.name}, owners.size());
      if (added) owners.push_back(OwnerUsage{owner.id, owner.name, {}});
      owners[at->second].figures.Add(owner.figures);
    }
  }
  return owners;
}

}  // namespace plenzor::report
