#include "report/owner_by_block.h"

#include <functional>
#include <utility>

namespace plenzor::report {

void UsageFigures::Charge(uint64_t size, int64_t file_disk_space,
                          uint64_t file_allocated) {
  AddToCounter(files, 1);
  AddToCounter(bytes, size);
  AddToCounter(disk_space, static_cast<uint64_t>(file_disk_space));
  AddToCounter(allocated, file_allocated);
}

void UsageFigures::Add(const UsageFigures& other) {
  AddToCounter(files, static_cast<uint64_t>(other.files));
  AddToCounter(bytes, static_cast<uint64_t>(other.bytes));
  AddToCounter(disk_space, static_cast<uint64_t>(other.disk_space));
  AddToCounter(allocated, static_cast<uint64_t>(other.allocated));
}

size_t OwnerByBlock::OwnerKeyHash::operator()(const OwnerKeyView& key) const {
  return std::hash<std::string_view>{}(key.name) ^
         (std::hash<uint32_t>{}(key.id) * 0x9E3779B97F4A7C15ull);
}

void OwnerByBlock::Charge(std::string_view owner, uint32_t owner_id,
                          uint64_t size, int64_t disk_space,
                          uint64_t allocated) {
  if (const size_t* place = current_places_.Find(owner_id); place != nullptr) {
    OwnerUsage& usage = current_.owners[*place];
    if (usage.id == owner_id && usage.name == owner) {
      usage.figures.Charge(size, disk_space, allocated);
      return;
    }
  }
  auto found = current_index_.find(OwnerKeyView{owner_id, owner});
  if (found == current_index_.end()) {
    current_.owners.push_back(OwnerUsage{std::string(owner), owner_id, {}});
    found = current_index_
                .emplace(OwnerKey{owner_id, std::string(owner)},
                         current_.owners.size() - 1)
                .first;
  }
  current_places_.Keep(owner_id, found->second);
  current_.owners[found->second].figures.Charge(size, disk_space, allocated);
}

void OwnerByBlock::ChargeBlock(uint64_t allocated) {
  AddToCounter(current_allocated_, allocated);
  if (!AddToCounter(run_allocated_, allocated)) saturated_ = true;
}

void OwnerByBlock::EndBlock(std::string_view name,
                            const DirectoryTotals& totals) {
  current_.name = std::string(name);
  current_.totals = {totals.BranchFiles, totals.BranchSize,
                     totals.BranchDiskSpace, current_allocated_};
  blocks_.push_back(std::move(current_));
  current_ = BlockUsage{};
  current_allocated_ = 0;
  current_index_.clear();
  current_places_.Clear();
}

std::vector<OwnerUsage> OwnerByBlock::RunOwners() const {
  std::vector<OwnerUsage> owners;
  std::unordered_map<OwnerKey, size_t, OwnerKeyHash, OwnerKeyEqual> index;
  for (const BlockUsage& block : blocks_) {
    for (const OwnerUsage& owner : block.owners) {
      auto [at, added] =
          index.try_emplace(OwnerKey{owner.id, owner.name}, owners.size());
      if (added) owners.push_back(OwnerUsage{owner.name, owner.id, {}});
      owners[at->second].figures.Add(owner.figures);
    }
  }
  return owners;
}

}  // namespace plenzor::report
