/*
 * Moves one run between a HistoryRun in memory and the rows of the history's tables. Reading picks
 * the newest run row of a host path and uses its ID to select the child rows; writing inserts the
 * run row first, because its new ID is the run_id the child rows carry. Place columns hold vector
 * indexes, so the order of blocks, owners and directories survives the round trip. An SQLite error
 * ends the work and is handed up, with rows or output so far left as they are; no transaction is
 * begun here.
 */
#include "platform/history/history_rows.h"

#include <sqlite3.h>

#include "platform/history/history_sql.h"

namespace plenzor::platform {
namespace {

// The run row: its ID, or -1 when the host directory has none.
int ReadRunRow(sqlite3* db, const std::string& host_path, HistoryRun& previous,
               int64_t& previous_id) {
  // A new run gets a higher ID than those before it, so the highest ID for the path is its last
  // run.
  SqlStatement last(db,
                    "SELECT id, started, drive, volume_path, allocation_unit, "
                    "files, bytes, disk_space, allocated FROM run WHERE "
                    "host_path = ?1 ORDER BY id DESC LIMIT 1");
  last.Bind(1, host_path);
  const int rc = last.Step();
  if (rc == SQLITE_ROW) {
    previous_id = last.Int(0);
    previous.started = last.Text(1);
    previous.drive = last.Text(2);
    previous.volume_path = last.Text(3);
    previous.host_path = host_path;
    previous.allocation_unit = static_cast<uint32_t>(last.Int(4));
    previous.totals = last.Figures(5);
    return SQLITE_OK;
  }
  // No row is not an error: previous_id keeps the caller's -1 and `previous` stays untouched.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The blocks with their owners in each.
int ReadBlocks(sqlite3* db, int64_t run_id, HistoryRun& previous) {
  previous.blocks.clear();
  SqlStatement blocks(db,
                      "SELECT name, files, bytes, disk_space, allocated FROM "
                      "block WHERE run_id = ?1 ORDER BY place");
  blocks.Bind(1, run_id);
  int rc;
  while ((rc = blocks.Step()) == SQLITE_ROW) {
    previous.blocks.push_back({blocks.Text(0), blocks.Figures(1), {}});
  }
  if (rc != SQLITE_DONE) return rc;
  // A second pass fills the owners, since block_place indexes the blocks just read.
  SqlStatement cells(db,
                     "SELECT block_place, owner_id, owner, files, bytes, "
                     "disk_space, allocated FROM usage WHERE run_id = ?1 "
                     "ORDER BY block_place, place");
  cells.Bind(1, run_id);
  while ((rc = cells.Step()) == SQLITE_ROW) {
    const auto block = static_cast<size_t>(cells.Int(0));
    // The cast turns a negative place into a huge one, so this one test refuses both ends: with 3
    // blocks, 3 and -1 are both corrupt.
    if (block >= previous.blocks.size()) return SQLITE_CORRUPT;
    previous.blocks[block].owners.push_back(
        {static_cast<uint32_t>(cells.Int(1)), cells.Text(2), cells.Figures(3)});
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The run's own owner list, kept apart from the owners inside each block.
int ReadOwners(sqlite3* db, int64_t run_id, HistoryRun& previous) {
  previous.owners.clear();
  SqlStatement owners(db,
                      "SELECT owner_id, name, files, bytes, disk_space, "
                      "allocated FROM owner WHERE run_id = ?1 ORDER BY place");
  owners.Bind(1, run_id);
  int rc;
  while ((rc = owners.Step()) == SQLITE_ROW) {
    previous.owners.push_back({static_cast<uint32_t>(owners.Int(0)),
                               owners.Text(1), owners.Figures(2)});
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Each directory's total row comes first, at the next index, then its
// owners' rows.
int ReadDirectories(sqlite3* db, int64_t run_id, HistoryRun& previous) {
  // The order puts owner_place 0, the total, ahead of its owners, which the checks below rely on.
  // A NULL `skipped` comes back as an empty string.
  SqlStatement directories(
      db,
      "SELECT place, owner_place, depth, path, block, "
      "coalesce(skipped, ''), owner_id, owner, files, bytes, disk_space, "
      "allocated FROM directory WHERE run_id = ?1 ORDER BY place, "
      "owner_place");
  directories.Bind(1, run_id);
  int rc;
  while ((rc = directories.Step()) == SQLITE_ROW) {
    const auto index = static_cast<size_t>(directories.Int(0));
    if (directories.Int(1) == 0) {
      // Places must run 0, 1, 2 without a gap: with two directories read, the next total has to be
      // at place 2.
      if (index != previous.directories.size()) return SQLITE_CORRUPT;
      previous.directories.push_back({directories.Text(3),
                                      directories.Text(4),
                                      static_cast<int>(directories.Int(2)),
                                      directories.Text(5),
                                      directories.Figures(8),
                                      {}});
    } else {
      // An owner row must belong to the directory pushed last: with three read, its place has to
      // be 2.
      if (index + 1 != previous.directories.size()) return SQLITE_CORRUPT;
      previous.directories.back().owners.push_back(
          {static_cast<uint32_t>(directories.Int(6)), directories.Text(7),
           directories.Figures(8)});
    }
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Both statements are prepared once and used for every row, as Run resets them and clears their
// bindings.
int WriteBlocks(sqlite3* db, int64_t run_id, const HistoryRun& run) {
  SqlStatement block(db,
                     "INSERT INTO block VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  SqlStatement cell(db,
                    "INSERT INTO usage VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                    "?9, ?10)");
  for (size_t b = 0; b < run.blocks.size(); ++b) {
    const HistoryBlock& item = run.blocks[b];
    block.Bind(1, run_id)
        .Bind(2, static_cast<int64_t>(b))
        .Bind(3, item.name)
        .Bind(4, item.figures);
    if (const int rc = block.Run(); rc != SQLITE_OK) return rc;
    for (size_t o = 0; o < item.owners.size(); ++o) {
      const OwnerUsage& owner = item.owners[o];
      // The block's name is stored beside its place, though ReadBlocks takes it from the block
      // table. The figures fill ?7 to ?10.
      cell.Bind(1, run_id)
          .Bind(2, static_cast<int64_t>(b))
          .Bind(3, static_cast<int64_t>(o))
          .Bind(4, item.name)
          .Bind(5, int64_t{owner.id})
          .Bind(6, owner.name)
          .Bind(7, owner.figures);
      if (const int rc = cell.Run(); rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}

// Parameters follow the table's column order, as the INSERT names no columns; the figures take ?5
// to ?8.
int WriteOwners(sqlite3* db, int64_t run_id, const HistoryRun& run) {
  SqlStatement owner(
      db, "INSERT INTO owner VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (size_t o = 0; o < run.owners.size(); ++o) {
    owner.Bind(1, run_id)
        .Bind(2, static_cast<int64_t>(o))
        .Bind(3, int64_t{run.owners[o].id})
        .Bind(4, run.owners[o].name)
        .Bind(5, run.owners[o].figures);
    if (const int rc = owner.Run(); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// One row of a directory: its total (no owner, shown as "*") at owner index
// 0, its owners from 1.
int WriteDirectoryRow(SqlStatement& directory, int64_t run_id, size_t index,
                      const HistoryDirectory& item, size_t owner_index,
                      const OwnerUsage* owner, const UsageFigures& figures) {
  directory.Bind(1, run_id)
      .Bind(2, static_cast<int64_t>(index))
      .Bind(3, static_cast<int64_t>(owner_index))
      .Bind(4, int64_t{item.depth})
      .Bind(5, item.path)
      .Bind(6, item.block);
  // An empty reason is stored as NULL, which ReadDirectories turns back into an empty string.
  if (item.skipped.empty()) {
    directory.BindNull(7);
  } else {
    directory.Bind(7, item.skipped);
  }
  // The reader knows a total by its owner_place of 0, not by the "*" or the missing ID.
  if (owner == nullptr) {
    directory.BindNull(8).Bind(9, std::string_view("*"));
  } else {
    directory.Bind(8, int64_t{owner->id}).Bind(9, owner->name);
  }
  return directory.Bind(10, figures).Run();
}

// Owner o goes to owner_place o + 1 because 0 is taken by the total: directory 4 with two owners
// gives rows (4, 0), (4, 1) and (4, 2).
int WriteDirectories(sqlite3* db, int64_t run_id, const HistoryRun& run) {
  SqlStatement directory(db,
                         "INSERT INTO directory VALUES (?1, ?2, ?3, ?4, ?5, "
                         "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  for (size_t d = 0; d < run.directories.size(); ++d) {
    const HistoryDirectory& item = run.directories[d];
    if (const int rc = WriteDirectoryRow(directory, run_id, d, item, 0, nullptr,
                                         item.figures);
        rc != SQLITE_OK) {
      return rc;
    }
    for (size_t o = 0; o < item.owners.size(); ++o) {
      const OwnerUsage& owner = item.owners[o];
      if (const int rc = WriteDirectoryRow(directory, run_id, d, item, o + 1,
                                           &owner, owner.figures);
          rc != SQLITE_OK) {
        return rc;
      }
    }
  }
  return SQLITE_OK;
}

}  // namespace

int ReadLastRun(sqlite3* db, const std::string& host_path, bool has_directories,
                HistoryRun& previous, bool& found) {
  found = false;
  int64_t previous_id = -1;
  if (const int rc = ReadRunRow(db, host_path, previous, previous_id);
      rc != SQLITE_OK || previous_id < 0) {
    // Either the error, or SQLITE_OK with `found` still false.
    return rc;
  }
  // Set before the child rows are read, so `found` can be true beside an error; the code has to be
  // checked first.
  found = true;
  if (const int rc = ReadBlocks(db, previous_id, previous); rc != SQLITE_OK) {
    return rc;
  }
  if (const int rc = ReadOwners(db, previous_id, previous); rc != SQLITE_OK) {
    return rc;
  }
  // Cleared here and not in ReadDirectories, so that a reused `previous` keeps no old directories
  // when the table is absent and the query is skipped.
  previous.directories.clear();
  return has_directories ? ReadDirectories(db, previous_id, previous)
                         : SQLITE_OK;
}

// Has to run before WriteRun stores `run`, or the query would find that run too and it would
// appear twice.
int ReadDiskSpaceLine(sqlite3* db, const HistoryRun& run, size_t points,
                      std::vector<HistoryPoint>& line) {
  // Also keeps points - 1 from wrapping around when `points` is 0.
  if (points > 1) {
    SqlStatement earlier(db,
                         "SELECT started, disk_space FROM run WHERE "
                         "host_path = ?1 ORDER BY id DESC LIMIT ?2");
    earlier.Bind(1, run.host_path).Bind(2, static_cast<int64_t>(points - 1));
    int rc;
    while ((rc = earlier.Step()) == SQLITE_ROW) {
      // Rows come newest first, so inserting at the front turns them round: with 4 points and runs
      // 5 to 8 stored, 8, 7 and 6 are read and the line becomes 6, 7, 8, then `run`.
      line.insert(line.begin(), {earlier.Text(0), earlier.Int(1)});
    }
    if (rc != SQLITE_DONE) return rc;
  }
  if (points > 0) line.push_back({run.started, run.totals.disk_space});
  return SQLITE_OK;
}

int WriteRun(sqlite3* db, const HistoryRun& run) {
  // The id column is left out so that SQLite assigns it.
  SqlStatement add(db,
                   "INSERT INTO run (started, drive, volume_path, host_path, "
                   "allocation_unit, files, bytes, disk_space, allocated) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  add.Bind(1, run.started)
      .Bind(2, run.drive)
      .Bind(3, run.volume_path)
      .Bind(4, run.host_path)
      .Bind(5, int64_t{run.allocation_unit})
      .Bind(6, run.totals);
  if (const int rc = add.Run(); rc != SQLITE_OK) return rc;
  // Taken straight after the insert, before another one on this connection could change it.
  const int64_t id = sqlite3_last_insert_rowid(db);
  if (const int rc = WriteBlocks(db, id, run); rc != SQLITE_OK) return rc;
  if (const int rc = WriteOwners(db, id, run); rc != SQLITE_OK) return rc;
  return WriteDirectories(db, id, run);
}

}  // namespace plenzor::platform
