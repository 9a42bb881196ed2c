/*
 * Turns a finished run into a history record, then compares two such records to find what grew,
 * appeared or went. HistoryRecord puts block, owner and directory names in the export's spelling,
 * so CompareRuns can match them as plain strings. The comparison indexes the earlier list, looks
 * up each current entry in it and marks the hits; unmarked earlier entries are the gone ones.
 * Changes are appended in the order of the current list and carry no name, so a reader pairs them
 * with their rows by position.
 */
#include "report/usage_growth.h"

#include <map>
#include <utility>

#include "report/directory_usage.h"
#include "report/export_name.h"

namespace plenzor::report {
namespace {

// The owner as the history keeps it: its name in the export's spelling.
OwnerUsage InExportSpelling(const OwnerUsage& owner) {
  return {owner.id, ExportName(owner.name), owner.figures};
}

// Subtracting zero leaves a new entry's own figures as its change.
constexpr UsageFigures kNone{};

using OwnerKey = std::pair<uint32_t, std::string>;

// Each owner now against the one of its key before; the owners before
// that none now matches are gone.
void CompareOwners(const std::vector<OwnerUsage>& now,
                   const std::vector<OwnerUsage>& before,
                   std::vector<Change>& changes,
                   std::vector<OwnerUsage>& gone) {
  // ID and name must both match: if ID 1001 was "joe" before and is "joseph" now, joseph is new
  // and joe is gone.
  std::map<OwnerKey, size_t> earlier;
  for (size_t i = 0; i < before.size(); ++i) {
    earlier.emplace(OwnerKey{before[i].id, before[i].name}, i);
  }
  // Indexed like `before`, so what is gone comes out in its earlier order, not in the map's sorted
  // one.
  std::vector<bool> matched(before.size(), false);
  for (const OwnerUsage& owner : now) {
    const auto found = earlier.find(OwnerKey{owner.id, owner.name});
    if (found == earlier.end()) {
      changes.push_back({Presence::kNew, owner.figures.Less(kNone)});
    } else {
      matched[found->second] = true;
      changes.push_back(
          {Presence::kSame, owner.figures.Less(before[found->second].figures)});
    }
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (!matched[i]) gone.push_back(before[i]);
  }
}

// Each kept directory now against the one of its path before; those
// before that none now matches are gone.
void CompareDirectories(const std::vector<platform::HistoryDirectory>& now,
                        const std::vector<platform::HistoryDirectory>& before,
                        UsageGrowth& growth) {
  // The keys are views of the paths in `before`, which must stay unchanged while the map is in
  // use.
  std::map<std::string_view, size_t> earlier;
  for (size_t i = 0; i < before.size(); ++i) {
    earlier.emplace(before[i].path, i);
  }
  std::vector<bool> matched(before.size(), false);
  static const std::vector<OwnerUsage> kNoOwners;
  growth.directories.reserve(now.size());
  for (const platform::HistoryDirectory& directory : now) {
    DirectoryGrowth& item = growth.directories.emplace_back();
    const auto found = earlier.find(directory.path);
    if (found == earlier.end()) {
      item.directory = {Presence::kNew, directory.figures.Less(kNone)};
      // With no earlier owners to match, each owner here is new and `gone` stays empty.
      CompareOwners(directory.owners, kNoOwners, item.owners, item.gone);
      continue;
    }
    matched[found->second] = true;
    const platform::HistoryDirectory& then = before[found->second];
    item.directory = {Presence::kSame, directory.figures.Less(then.figures)};
    CompareOwners(directory.owners, then.owners, item.owners, item.gone);
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (!matched[i]) growth.gone_directories.push_back(before[i]);
  }
}

}  // namespace

platform::HistoryRun HistoryRecord(const ExportRun& run,
                                   const OwnerByBlock& blocks,
                                   const UsageFigures& totals,
                                   const DirectoryUsage* directories) {
  platform::HistoryRun record;
  record.started = run.started;
  record.drive = run.drive;
  record.volume_path = ExportName(run.volume_path);
  record.allocation_unit = run.allocation_unit;
  for (const BlockUsage& block : blocks.blocks()) {
    platform::HistoryBlock& kept = record.blocks.emplace_back();
    kept.name = ExportName(block.name);
    kept.figures = block.totals;
    for (const OwnerUsage& owner : block.owners) {
      kept.owners.push_back(InExportSpelling(owner));
    }
  }
  for (const OwnerUsage& owner : blocks.RunOwners()) {
    record.owners.push_back(InExportSpelling(owner));
  }
  record.totals = totals;
  // The record's directory list stays empty here, which CompareRuns takes as nothing to compare.
  if (directories == nullptr) return record;
  const std::vector<std::string> paths = DirectoryPaths(*directories);
  const std::vector<DirectoryNode>& nodes = directories->directories();
  const std::vector<OwnerUsage>& owners = directories->owners();
  record.directories.reserve(nodes.size());
  std::string block;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const DirectoryNode& node = nodes[i];
    platform::HistoryDirectory& kept = record.directories.emplace_back();
    kept.path = ExportName(paths[i]);
    // Walk order puts a depth 1 directory ahead of what lies below it, so its name holds until the
    // next one: data, data\big and data\big\deep all get block "data", then tiny starts its own.
    if (node.depth == 1) block = ExportName(node.name);
    kept.block = block;
    kept.depth = node.depth;
    kept.skipped = SkippedText(node);
    kept.figures = node.totals;
    for (const DirectoryOwner& share : node.owners) {
      // A directory's share holds only an index into the run's owner list, which supplies the ID
      // and name; the figures are this directory's alone.
      kept.owners.push_back(InExportSpelling(OwnerUsage{
          owners[share.owner].id, owners[share.owner].name, share.figures}));
    }
  }
  return record;
}

UsageGrowth CompareRuns(const platform::HistoryRun& now,
                        const platform::HistoryRun& before) {
  UsageGrowth growth;
  growth.has_previous = true;
  growth.since = before.started;
  // The root's own files are index 0 in both; every other block is known
  // by its name.
  std::map<std::string, size_t> earlier;
  // Index 0 is left out of the map, so a directory that happens to share the name of the root's
  // block can't be matched with it.
  for (size_t i = 1; i < before.blocks.size(); ++i) {
    earlier.emplace(before.blocks[i].name, i);
  }
  std::vector<bool> matched(before.blocks.size(), false);
  for (size_t b = 0; b < now.blocks.size(); ++b) {
    const platform::HistoryBlock& block = now.blocks[b];
    // One past the last index means no earlier block was found.
    size_t index = before.blocks.size();
    if (b == 0) {
      if (!before.blocks.empty()) index = 0;
    } else if (const auto found = earlier.find(block.name);
               found != earlier.end()) {
      index = found->second;
    }
    BlockGrowth& item = growth.blocks.emplace_back();
    static const std::vector<OwnerUsage> kNoOwners;
    if (index == before.blocks.size()) {
      item.block = {Presence::kNew, block.figures.Less(kNone)};
      CompareOwners(block.owners, kNoOwners, item.owners, item.gone);
      continue;
    }
    matched[index] = true;
    const platform::HistoryBlock& then = before.blocks[index];
    item.block = {Presence::kSame, block.figures.Less(then.figures)};
    CompareOwners(block.owners, then.owners, item.owners, item.gone);
  }
  // A gone block takes its owners along whole; they appear in no BlockGrowth's `gone`.
  for (size_t i = 0; i < before.blocks.size(); ++i) {
    if (matched[i]) continue;
    BlockUsage& gone = growth.gone_blocks.emplace_back();
    gone.name = before.blocks[i].name;
    gone.totals = before.blocks[i].figures;
    for (const OwnerUsage& owner : before.blocks[i].owners) {
      gone.owners.push_back(owner);
    }
  }
  CompareOwners(now.owners, before.owners, growth.owners, growth.gone_owners);
  growth.totals = {Presence::kSame, now.totals.Less(before.totals)};
  // If only one run kept directories, comparing would report every one of them as new or gone.
  if (!now.directories.empty() && !before.directories.empty()) {
    CompareDirectories(now.directories, before.directories, growth);
  }
  return growth;
}

}  // namespace plenzor::report
