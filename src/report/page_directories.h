// The page's rows of the kept directories (/D:) below each block: a
// directory's name with a bar split by owner, drawn against its parent's
// disk space, and its figures or why the walk did not enter it. One the
// page unfolds (UnfoldLargestFirst) opens into its children's rows, the
// children not shown summed on one line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "report/directory_usage.h"
#include "report/owner_table.h"
#include "report/page_order.h"
#include "report/usage_growth.h"

namespace plenzor::report {

// What the block table needs to unfold blocks into their directories.
struct PageDirectories {
  const DirectoryUsage* usage = nullptr;  // null without /D:
  DirectoryFolds folds;
  std::map<std::string, uint32_t, std::less<>> by_block;  // depth 1, by name
};

PageDirectories PlanDirectories(const DirectoryUsage* usage);

// The rows of the sub-directories of the block named `block`, where the
// page unfolds it; nothing for a block with no kept directory.
void BlockDirectoryRows(std::string& out, const PageDirectories& plan,
                        const std::string& block, const OwnerTable& owners,
                        const OwnerRanks& ranks, int64_t volume,
                        const UsageGrowth* growth);

}  // namespace plenzor::report
