// The end of a complete run: grand totals on the console, the owner table
// and the totals appended to the report file, "Analysis Completed".
#pragma once

#include <cstdint>

#include "common/run_settings.h"
#include "report/output_channel.h"
#include "report/owner_table.h"

namespace plenzor::report {

struct GrandTotals {
  int64_t TotalFiles = 0;
  int64_t TotalSize = 0;
  int64_t TotalDiskSpace = 0;
  bool saturated = false;  // a total reached its largest value
};

// Failures while the report file is opened or written are run-time errors.
void OwnerSummary(Channels& channels, OutputChannel& console,
                  const RunSettings& settings, const GrandTotals& totals,
                  const OwnerTable& owners);

}  // namespace plenzor::report
