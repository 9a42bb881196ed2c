// The page's part that a history adds: who grew since the volume's run
// before (owners merged by name, and blocks, ten each by the change of
// their disk space, largest first), and a line of the volume's total disk
// space over the history's last runs.
#pragma once

#include <string>
#include <vector>

#include "platform/history_store.h"
#include "report/owner_by_block.h"
#include "report/usage_export.h"
#include "report/usage_growth.h"

namespace plenzor::report {

void GrowthSection(std::string& out, const ExportRun& run,
                   const OwnerByBlock& blocks, const UsageGrowth& growth);

// Nothing for fewer than two runs.
void DiskSpaceLine(std::string& out,
                   const std::vector<platform::HistoryPoint>& line);

}  // namespace plenzor::report
