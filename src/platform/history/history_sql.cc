/*
 * Runs one-shot SQL and dumps the schema as text, both through SqlStatement, whose Step also
 * reports a failed prepare.
 */
#include "platform/history/history_sql.h"

namespace plenzor::platform {

int ExecuteSql(sqlite3* db, const char* sql) {
  SqlStatement statement(db, sql);
  const int rc = statement.Step();
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string SchemaText(sqlite3* db, int& rc) {
  // Sorting by type and name makes the text independent of the order in which the objects were
  // created.
  SqlStatement rows(db,
                    "SELECT type, name, tbl_name, coalesce(sql, '') FROM "
                    "sqlite_schema ORDER BY type, name");
  std::string text;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    for (int column = 0; column < 4; ++column) {
      text += rows.Text(column);
      text += '\t';
    }
    text += '\n';
  }
  rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
  return text;
}

}  // namespace plenzor::platform
