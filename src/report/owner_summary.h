// The end of a complete run: grand totals on the console, the owner table
// and the totals appended to the report file, "Analysis Completed".
#pragma once

#include "common/run_settings.h"
#include "common/usage_figures.h"
#include "report/output_channel.h"
#include "report/owner_table.h"

namespace plenzor::report {

// The grand totals TotalFiles, TotalSize and TotalDiskSpace are the files,
// bytes and disk space of `totals`. Failures while the report file is
// opened or written are run-time errors.
void OwnerSummary(Channels& channels, OutputChannel& console,
                  const RunSettings& settings, const UsageFigures& totals,
                  const OwnerTable& owners);

}  // namespace plenzor::report
