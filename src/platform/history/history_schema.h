// The history file's schema, version 1 (docs/exports.md): its tables, the
// marks that say the file is ours, and the text SQLite keeps for it, against
// which an opened file is checked.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace plenzor::platform {

// The file's marks: SQLite's application_id ("PLNZ") and user_version.
inline constexpr uint32_t kHistoryApplicationId = 0x504C4E5A;
inline constexpr int kHistorySchemaVersion = 1;

// Makes the tables of a new history and sets its marks: SQLITE_OK or the
// error.
int MakeHistoryTables(sqlite3* db);

// Adds the table of directories to a history that has none.
int AddDirectoryTable(sqlite3* db);

// Our schema's text as SQLite keeps it, with the table of directories or
// without it.
const std::string& OurSchemaText(bool with_directories);

}  // namespace plenzor::platform
