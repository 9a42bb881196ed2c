#include "platform/history/history_schema.h"

#include <sqlite3.h>

#include <new>

#include "platform/history/history_sql.h"

namespace plenzor::platform {
namespace {

// Figures are the export's: files, bytes, disk space and the bytes the file
// system allocated. A block's place is its line in the report (0: the root's
// own files); an owner is an object ID with its name.
constexpr const char* kSchema[] = {
    "CREATE TABLE run (id INTEGER PRIMARY KEY, started TEXT NOT NULL, "
    "drive TEXT NOT NULL, volume_path TEXT NOT NULL, host_path TEXT NOT NULL, "
    "allocation_unit INTEGER NOT NULL, files INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, disk_space INTEGER NOT NULL, "
    "allocated INTEGER NOT NULL)",
    "CREATE INDEX run_by_host_path ON run (host_path, id)",
    "CREATE TABLE block (run_id INTEGER NOT NULL REFERENCES run (id), "
    "place INTEGER NOT NULL, name TEXT NOT NULL, files INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, disk_space INTEGER NOT NULL, "
    "allocated INTEGER NOT NULL, PRIMARY KEY (run_id, place)) WITHOUT ROWID",
    "CREATE TABLE owner (run_id INTEGER NOT NULL REFERENCES run (id), "
    "place INTEGER NOT NULL, owner_id INTEGER NOT NULL, name TEXT NOT NULL, "
    "files INTEGER NOT NULL, bytes INTEGER NOT NULL, "
    "disk_space INTEGER NOT NULL, allocated INTEGER NOT NULL, "
    "PRIMARY KEY (run_id, place)) WITHOUT ROWID",
    "CREATE TABLE usage (run_id INTEGER NOT NULL REFERENCES run (id), "
    "block_place INTEGER NOT NULL, place INTEGER NOT NULL, "
    "block TEXT NOT NULL, owner_id INTEGER NOT NULL, owner TEXT NOT NULL, "
    "files INTEGER NOT NULL, bytes INTEGER NOT NULL, "
    "disk_space INTEGER NOT NULL, allocated INTEGER NOT NULL, "
    "PRIMARY KEY (run_id, block_place, place)) WITHOUT ROWID",
};

// Added to a history of version 1 by the first run with directories (/D:),
// so a history made before it opens as it was. A directory's place is its
// place in walk order; owner_place 0 is its total (owner "*", no ID), its
// owners from 1 in first-met order.
constexpr const char* kDirectorySchema =
    "CREATE TABLE directory (run_id INTEGER NOT NULL REFERENCES run (id), "
    "place INTEGER NOT NULL, owner_place INTEGER NOT NULL, "
    "depth INTEGER NOT NULL, path TEXT NOT NULL, block TEXT NOT NULL, "
    "skipped TEXT, owner_id INTEGER, owner TEXT NOT NULL, "
    "files INTEGER NOT NULL, bytes INTEGER NOT NULL, "
    "disk_space INTEGER NOT NULL, allocated INTEGER NOT NULL, "
    "PRIMARY KEY (run_id, place, owner_place)) WITHOUT ROWID";

// Our schema's text made in a database in memory.
std::string MadeSchemaText(bool with_directories) {
  sqlite3* db = nullptr;
  std::string made;
  if (sqlite3_open_v2(
          ":memory:", &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY,
          nullptr) == SQLITE_OK) {
    int rc = SQLITE_OK;
    for (const char* sql : kSchema) rc |= ExecuteSql(db, sql);
    if (with_directories) rc |= ExecuteSql(db, kDirectorySchema);
    if (rc == SQLITE_OK) made = SchemaText(db, rc);
    if (rc != SQLITE_OK) made.clear();
  }
  sqlite3_close(db);
  if (made.empty()) throw std::bad_alloc();
  return made;
}

}  // namespace

int MakeHistoryTables(sqlite3* db) {
  for (const char* sql : kSchema) {
    if (const int rc = ExecuteSql(db, sql); rc != SQLITE_OK) return rc;
  }
  const std::string marks =
      "PRAGMA application_id = " + std::to_string(kHistoryApplicationId) + "; ";
  if (const int rc = ExecuteSql(db, marks.c_str()); rc != SQLITE_OK) {
    return rc;
  }
  const std::string version =
      "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion);
  return ExecuteSql(db, version.c_str());
}

int AddDirectoryTable(sqlite3* db) { return ExecuteSql(db, kDirectorySchema); }

const std::string& OurSchemaText(bool with_directories) {
  static const std::string text[2] = {MadeSchemaText(false),
                                      MadeSchemaText(true)};
  return text[with_directories ? 1 : 0];
}

}  // namespace plenzor::platform
