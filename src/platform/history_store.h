// The history of runs: an outside service, like the files the run writes.
// Every run that completes adds its figures in one step; the run reads the
// last run of the same volume back from it, to say what changed. The real
// store is a database file on the host (platform/history/); the run sees
// only this interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_result.h"
#include "common/owner_usage.h"
#include "common/usage_figures.h"

namespace plenzor::platform {

struct HistoryBlock {
  std::string name;  // place 0 is the root's own files
  UsageFigures figures;
  std::vector<OwnerUsage> owners;  // in first-met order within the block
};

// A directory down to the run's depth (/D:), its figures holding everything
// below it.
struct HistoryDirectory {
  std::string path;   // below the volume root, names joined by "\\"
  std::string block;  // its depth-1 directory
  int depth = 0;
  std::string skipped;  // why the walk could not enter it; empty: entered
  UsageFigures figures;
  std::vector<OwnerUsage> owners;  // in first-met order
};

struct HistoryRun {
  std::string started;  // local time, ISO 8601 without a zone
  std::string drive;    // "F:"
  std::string volume_path;
  std::string host_path;  // the host directory the drive's root is; the
                          // store fills it in as it adds the run
  uint32_t allocation_unit = 0;
  std::vector<HistoryBlock> blocks;  // in report order
  std::vector<OwnerUsage> owners;    // each owner over the whole run
  UsageFigures totals;
  // With /D: only, in walk order; a history holds them in a table of
  // their own, made the first time a run has any.
  std::vector<HistoryDirectory> directories;
};

// One earlier run's total disk space, for a line over time.
struct HistoryPoint {
  std::string started;
  int64_t disk_space = 0;
};

// Every call gives kNone or a DOS error code together with what was being
// done to which file and why (DosResult's detail). A full disk is kDiskFull, a
// read-only file system kWriteProtected, a database another run holds locked
// past a bounded wait kSharingViolation, a file that is not a history of ours,
// or of a newer kind, kAccessDenied.
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // Opens the history file `path` (a DOS path whose place the run has
  // checked) when it exists, and checks that it is a history this program
  // can read and add to; a file that is not is left as it was. A file that
  // does not exist yet is made only by Add.
  virtual DosResult Open(std::string_view path) = 0;

  // Begins adding `run` for the drive `run.drive`: in one transaction,
  // gives the last run already there of the same host directory
  // (`found` false when there is none; its directories when it kept any) and
  // the disk space of up to `points` runs of it, oldest first, this one last;
  // then holds the new run until Commit. Until Commit nothing of it is in the
  // file, whatever ends the run.
  virtual DosResult BeginAdd(const HistoryRun& run, HistoryRun& previous,
                             bool& found, size_t points,
                             std::vector<HistoryPoint>& line) = 0;
  virtual DosResult Commit() = 0;
  // Takes back what BeginAdd added; nothing if there is none.
  virtual void Abandon() = 0;
};

}  // namespace plenzor::platform
