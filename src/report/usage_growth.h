// What changed since the last run of the same volume in the history: per
// block and owner, per block, per owner and in total, with the blocks and
// owners that are new or gone. A block is known by its index (0) for the
// root's own files and by its name for the others; an owner by its object ID
// and its name. Names here are in the exports' spelling (export_name.h).
#pragma once

#include <string>
#include <vector>

#include "common/usage_figures.h"
#include "platform/history_store.h"
#include "report/owner_by_block.h"
#include "report/usage_export.h"

namespace plenzor::report {

class DirectoryUsage;  // directory_usage.h

// The run's figures as the history keeps them; `totals` as the export
// takes them (usage_export.h); with `directories` (/D:) every kept
// directory's too.
platform::HistoryRun HistoryRecord(const ExportRun& run,
                                   const OwnerByBlock& blocks,
                                   const UsageFigures& totals,
                                   const DirectoryUsage* directories = nullptr);

enum class Presence { kSame, kNew, kGone };

struct Change {
  Presence presence = Presence::kSame;
  UsageFigures by;  // now less before; a new one's figures, a gone one's
                    // figures negated
};

struct BlockGrowth {
  Change block;
  std::vector<Change> owners;    // one per owner of the block now
  std::vector<OwnerUsage> gone;  // its owners before that it has no more
};

// A kept directory (/D:) against the one of its path before.
struct DirectoryGrowth {
  Change directory;
  std::vector<Change> owners;    // one per owner of the directory now
  std::vector<OwnerUsage> gone;  // its owners before that it has no more
};

struct UsageGrowth {
  bool has_previous = false;        // false: the history had no run to compare
  std::string since;                // the previous run's start
  std::vector<BlockGrowth> blocks;  // one per block now
  std::vector<BlockUsage> gone_blocks;  // blocks before that are no more
  std::vector<Change> owners;           // one per OwnerByBlock::RunOwners()
  std::vector<OwnerUsage> gone_owners;  // owners before that are no more
  Change totals;
  // With /D: in both runs (else empty): one per kept directory now, in
  // walk order, each known by its path, and the directories before that
  // are no more (or were kept to a greater depth), in their walk order.
  std::vector<DirectoryGrowth> directories;
  std::vector<platform::HistoryDirectory> gone_directories;
  // The volume's total disk space over the last runs, this one last.
  std::vector<platform::HistoryPoint> line;
};

// `now` and `before` as HistoryRecord makes them.
UsageGrowth CompareRuns(const platform::HistoryRun& now,
                        const platform::HistoryRun& before);

}  // namespace plenzor::report
