// A run's rows in the history's tables: the last run of a host directory read
// back, the disk space of its earlier runs, and a new run written. Each gives
// SQLITE_OK or the SQLite error it met (SQLITE_CORRUPT for rows out of order);
// the store turns that into a DOS error.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/history_store.h"

struct sqlite3;

namespace plenzor::platform {

// The last run of `host_path`, with its blocks, owners and (when the file
// has the table) directories; `found` false when there is none.
int ReadLastRun(sqlite3* db, const std::string& host_path, bool has_directories,
                HistoryRun& previous, bool& found);

// The disk space of up to `points - 1` earlier runs of `run.host_path`,
// oldest first, and `run` itself last (none when `points` is 0).
int ReadDiskSpaceLine(sqlite3* db, const HistoryRun& run, size_t points,
                      std::vector<HistoryPoint>& line);

// Inserts `run` with its blocks, owners and directories.
int WriteRun(sqlite3* db, const HistoryRun& run);

}  // namespace plenzor::platform
