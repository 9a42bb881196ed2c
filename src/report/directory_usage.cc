/*
 * Builds a pre-order list of directory nodes from a walk's enter, leave and charge calls, with a
 * stack of open levels. A charge lands in the top level; Leave copies that level into its node and
 * adds it to the level beneath, so a node's figures are final only once it has been left. Owners
 * become indexes into owners_, and a row table for each level turns such an index into a place in
 * that level's owner list. Paths are rebuilt later from the nodes' names and depths, which works
 * only in walk order.
 */
#include "report/directory_usage.h"

#include <algorithm>
#include <functional>

namespace plenzor::report {

size_t DirectoryUsage::OwnerKeyHash::operator()(const OwnerKey& key) const {
  return std::hash<std::string_view>{}(key.name) ^
         (std::hash<uint32_t>{}(key.id) * 0x9E3779B97F4A7C15ull);
}

void DirectoryUsage::Enter(std::string_view name) {
  // Below the depth only a count is kept, to pair each Leave with its Enter. With depth 2,
  // entering A, B, C and D opens A and B and leaves hidden_ at 2; files of C and D go to B.
  if (hidden_ != 0 || open_count_ == static_cast<size_t>(depth_)) {
    ++hidden_;
    return;
  }
  if (open_count_ == open_.size()) {
    open_.emplace_back();
    rows_by_owner_.emplace_back();
  }
  Open& level = open_[open_count_++];
  // An index, not a pointer: nodes_ may move its elements as children are added.
  level.node = nodes_.size();
  level.totals = {};
  level.owners.clear();
  DirectoryNode& node = nodes_.emplace_back();
  node.name.assign(name);
  node.depth = static_cast<uint8_t>(open_count_);
}

void DirectoryUsage::Leave() {
  if (hidden_ != 0) {
    --hidden_;
    return;
  }
  if (open_count_ == 0) return;
  const size_t at = --open_count_;
  Open& level = open_[at];
  DirectoryNode& node = nodes_[level.node];
  node.totals = level.totals;
  node.owners.assign(level.owners.begin(), level.owners.end());
  // Every node added since this one lies below it: index 3 with 7 nodes in all gives 4.
  node.subtree = static_cast<uint32_t>(nodes_.size() - level.node);
  std::vector<uint32_t>& rows = rows_by_owner_[at];
  // Only the entries this directory used are zeroed, which leaves the whole table zero for the
  // next directory at this level without a pass over every owner.
  for (const DirectoryOwner& owner : level.owners) rows[owner.owner] = 0;
  if (at == 0) return;
  // Everything below a directory is its parent's too; the parent's own
  // owners came first, then each child's in walk order.
  open_[at - 1].totals.Add(level.totals);
  for (const DirectoryOwner& owner : level.owners) {
    AddToOwner(at - 1, owner.owner, owner.figures);
  }
}

void DirectoryUsage::Skipped(std::string_view name, uint16_t error_number) {
  if (hidden_ != 0 || open_count_ == static_cast<size_t>(depth_)) return;
  DirectoryNode& node = nodes_.emplace_back();
  node.name.assign(name);
  // The directory is never opened, so its depth is one more than the open count, and no Leave may
  // follow for it.
  node.depth = static_cast<uint8_t>(open_count_ + 1);
  node.skipped = true;
  node.skipped_error = error_number;
}

void DirectoryUsage::ChargeFile(uint64_t size, int64_t disk_space,
                                uint64_t allocated) {
  if (open_count_ == 0) return;
  open_[open_count_ - 1].totals.Charge(size, disk_space, allocated);
}

void DirectoryUsage::ChargeOwner(std::string_view owner, uint32_t owner_id,
                                 uint64_t size, int64_t disk_space,
                                 uint64_t allocated) {
  if (open_count_ == 0) return;
  UsageFigures file;
  file.Charge(size, disk_space, allocated);
  AddToOwner(open_count_ - 1, OwnerIndex(owner, owner_id), file);
}

uint32_t DirectoryUsage::OwnerIndex(std::string_view owner, uint32_t owner_id) {
  if (const uint32_t* kept = owner_slots_.Find(owner_id); kept != nullptr) {
    // An ID alone is not enough: the same ID under two names gets two indexes.
    if (owners_[*kept].name == owner) return *kept;
  }
  auto [found, added] =
      owner_index_.try_emplace(OwnerKey{owner_id, std::string(owner)},
                               static_cast<uint32_t>(owners_.size()));
  if (added) owners_.push_back(OwnerUsage{owner_id, std::string(owner), {}});
  owner_slots_.Keep(owner_id, found->second);
  return found->second;
}

void DirectoryUsage::AddToOwner(size_t level, uint32_t owner,
                                const UsageFigures& figures) {
  std::vector<uint32_t>& rows = rows_by_owner_[level];
  // owners_ already holds this owner, so its size covers the index.
  if (rows.size() <= owner) rows.resize(owners_.size(), 0);
  std::vector<DirectoryOwner>& owners = open_[level].owners;
  uint32_t& row = rows[owner];  // 1 + its index in owners, 0: none
  if (row == 0) {
    owners.push_back(DirectoryOwner{owner, {}});
    row = static_cast<uint32_t>(owners.size());
  }
  owners[row - 1].figures.Add(figures);
}

std::string SkippedText(const DirectoryNode& node) {
  if (!node.skipped) return {};
  if (node.skipped_error == DirectoryUsage::kPathTooLong) {
    return "server path over 255 bytes";
  }
  return "Error " + std::to_string(node.skipped_error);
}

uint64_t KeptBytesBound(uint64_t entries_in_use, int depth) {
  const uint64_t per_entry =
      std::max<uint64_t>(sizeof(DirectoryNode),
                         sizeof(DirectoryOwner) * static_cast<uint64_t>(depth));
  if (entries_in_use > UINT64_MAX / per_entry) return UINT64_MAX;
  return entries_in_use * per_entry;
}

std::vector<std::string> DirectoryPaths(const DirectoryUsage& usage) {
  std::vector<std::string> paths;
  const std::vector<DirectoryNode>& nodes = usage.directories();
  paths.reserve(nodes.size());
  DirectoryPathCursor cursor;
  for (const DirectoryNode& node : nodes) paths.push_back(cursor.Next(node));
  return paths;
}

const std::string& DirectoryPathCursor::Next(const DirectoryNode& node) {
  // Cuts off deeper paths of the branch just left; the depth must be at least 1. After "A" and
  // "A\B", a node C of depth 1 leaves one entry, "C".
  open_.resize(node.depth);
  std::string& path = open_.back();
  path.clear();
  if (node.depth > 1) path = open_[node.depth - 2] + '\\';
  path += node.name;
  return path;
}

}  // namespace plenzor::report
