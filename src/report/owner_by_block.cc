#include "report/owner_by_block.h"

#include <utility>

namespace plenzor::report {

void UsageFigures::Charge(uint64_t size, int64_t file_disk_space) {
  AddToCounter(files, 1);
  AddToCounter(bytes, size);
  AddToCounter(disk_space, static_cast<uint64_t>(file_disk_space));
}

void OwnerByBlock::Charge(std::string_view owner, uint32_t owner_id,
                          uint64_t size, int64_t disk_space) {
  auto found = current_index_.find(owner);
  if (found == current_index_.end()) {
    // An owner keeps the ID it was first met with in the run.
    auto id = ids_.find(owner);
    if (id == ids_.end()) id = ids_.emplace(std::string(owner), owner_id).first;
    current_.owners.push_back(OwnerUsage{std::string(owner), id->second, {}});
    found =
        current_index_.emplace(std::string(owner), current_.owners.size() - 1)
            .first;
  }
  current_.owners[found->second].figures.Charge(size, disk_space);
}

void OwnerByBlock::EndBlock(std::string_view name,
                            const DirectoryTotals& totals) {
  current_.name = std::string(name);
  current_.totals = {totals.BranchFiles, totals.BranchSize,
                     totals.BranchDiskSpace};
  blocks_.push_back(std::move(current_));
  current_ = BlockUsage{};
  current_index_.clear();
}

uint32_t OwnerByBlock::OwnerId(std::string_view owner) const {
  auto found = ids_.find(owner);
  return found == ids_.end() ? 0 : found->second;
}

}  // namespace plenzor::report
