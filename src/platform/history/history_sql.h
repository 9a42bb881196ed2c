// What the history store needs of SQLite's C interface: a prepared statement
// that keeps the first error met, one-shot statements, and the schema as
// SQLite keeps it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/usage_figures.h"

namespace plenzor::platform {

// A prepared statement, finalized when it goes.
class SqlStatement {
 public:
  SqlStatement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~SqlStatement() { sqlite3_finalize(statement_); }
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  int code() const { return code_; }
  SqlStatement& Bind(int at, int64_t value) {
    Keep(sqlite3_bind_int64(statement_, at, value));
    return *this;
  }
  SqlStatement& Bind(int at, std::string_view text) {
    Keep(sqlite3_bind_text(statement_, at, text.data(),
                           static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  SqlStatement& BindNull(int at) {
    Keep(sqlite3_bind_null(statement_, at));
    return *this;
  }
  SqlStatement& Bind(int at, const UsageFigures& figures) {
    return Bind(at, figures.files)
        .Bind(at + 1, figures.bytes)
        .Bind(at + 2, figures.disk_space)
        .Bind(at + 3, figures.allocated);
  }
  // SQLITE_ROW, SQLITE_DONE, or the first error met.
  int Step() {
    if (code_ != SQLITE_OK) return code_;
    const int rc = sqlite3_step(statement_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) code_ = rc;
    return rc;
  }
  // Runs an insert, ready for the next.
  int Run() {
    const int rc = Step();
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) {
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text == nullptr
               ? std::string()
               : std::string(text, static_cast<size_t>(sqlite3_column_bytes(
                                       statement_, column)));
  }
  UsageFigures Figures(int column) {
    return {Int(column), Int(column + 1), Int(column + 2), Int(column + 3)};
  }

 private:
  void Keep(int rc) {
    if (code_ == SQLITE_OK && rc != SQLITE_OK) code_ = rc;
  }
  sqlite3_stmt* statement_ = nullptr;
  int code_ = SQLITE_OK;
};

// Runs `sql` to its end: SQLITE_OK or the error.
int ExecuteSql(sqlite3* db, const char* sql);

// The schema as SQLite keeps it, one line per object; `rc` the outcome.
std::string SchemaText(sqlite3* db, int& rc);

}  // namespace plenzor::platform
