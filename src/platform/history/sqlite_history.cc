/*
 * Keeps runs in an SQLite database and turns SQLite's result codes into DOS errors that name the
 * file. Open checks an existing file, first its raw header and then its schema through a
 * connection; a missing file is left for BeginAdd to make. BeginAdd takes the write lock, checks
 * the schema again, reads the earlier runs and writes the new one; Commit or Abandon then ends
 * that transaction. The flag in_transaction_ ties these calls together: while it is false, Commit
 * and Abandon do nothing. The connection works through the VFS in files_, whose own record of a
 * failure Failed prefers to SQLite's wording.
 */
#include "platform/history/sqlite_history.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/history/directory_vfs.h"
#include "platform/history/history_rows.h"
#include "platform/history/history_schema.h"
#include "platform/history/history_sql.h"
#include "platform/name_escape.h"

namespace plenzor::platform {
namespace {

constexpr std::string_view kNotOurs = "not a history file of this program";

uint32_t BigEndian(const char* bytes) {
  // Plain char may be signed: a byte 0xFF would then widen to 0xFFFFFFFF and spoil the higher
  // bytes. Bytes 00 00 01 02 give (1 << 8) | 2 = 258.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace

SqliteHistory::SqliteHistory(HostDos& dos) : dos_(dos) {}

// files_ is destroyed after this body, so the connection closes while its VFS still exists. A null
// db_ is a no-op.
SqliteHistory::~SqliteHistory() {
  // An open transaction is rolled back as the connection closes.
  sqlite3_close_v2(db_);
}

DosResult SqliteHistory::Refused(std::string_view why) const {
  std::string detail =
      "opening " + ShowInMessage(files_->DatabasePath()) + ": ";
  detail += why;
  return {DosError::kAccessDenied, std::move(detail)};
}

DosResult SqliteHistory::Failed(int code, std::string_view doing) {
  // These two codes do not say what failed, so the connection is asked. Its answer lasts only
  // until the next call on db_, so callers run Failed before any clean-up.
  if (db_ != nullptr && (code == SQLITE_ERROR || code == SQLITE_OK)) {
    code = sqlite3_extended_errcode(db_);
  }
  const std::string path = ShowInMessage(files_->DatabasePath());
  // The low byte is the primary code: SQLITE_IOERR_READ, 266, gives 266 & 0xFF = 10, which is
  // SQLITE_IOERR.
  switch (code & 0xFF) {
    case SQLITE_NOMEM:
      throw std::bad_alloc();
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {DosError::kSharingViolation,
              std::string(doing) + " " + path +
                  ": locked by another run for more than " +
                  std::to_string(kHistoryBusyMilliseconds / 1000) + " s"};
    case SQLITE_NOTADB:
      return Refused(kNotOurs);
    case SQLITE_CORRUPT:
      return Refused("a damaged database");
    case SQLITE_FULL:
      // The files' own words where a write of theirs was refused.
      return {DosError::kDiskFull,
              files_->failure().ok()
                  ? std::string(doing) + " " + path +
                        ": no space left, or past the file-size limit"
                  : files_->failure().detail()};
    case SQLITE_READONLY:
      return {DosError::kWriteProtected,
              files_->failure().ok()
                  ? std::string(doing) + " " + path + ": Read-only file system"
                  : files_->failure().detail()};
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      if (!files_->failure().ok()) return files_->failure();
      break;
    default:
      break;
  }
  return {DosError::kGeneralFailure,
          std::string(doing) + " " + path + ": " +
              (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code))};
}

DosResult SqliteHistory::Open(std::string_view path) {
  ResolvedFile resolved;
  if (DosResult resolving = dos_.ResolveFile(path, resolved); !resolving.ok()) {
    return resolving;
  }
  files_ = std::make_unique<DirectoryVfs>(std::move(resolved));
  DosResult opened = files_->OpenDatabase(/*create=*/false);
  if (opened == DosError::kFileNotFound) return {};  // made later
  if (!opened.ok()) return opened;
  if (DosResult head = CheckHead(); !head.ok()) return head;
  if (DosResult connected = Connect(); !connected.ok()) return connected;
  bool empty = false;
  // One transaction shows CheckSchema a single state of the file. Nothing is written, so the
  // result of the ROLLBACK does not matter, and an empty database passes.
  if (const int rc = ExecuteSql(db_, "BEGIN"); rc != SQLITE_OK) {
    return Failed(rc, "opening");
  }
  DosResult checked = CheckSchema(empty);
  ExecuteSql(db_, "ROLLBACK");
  return checked;
}

// The file's first 100 bytes, before SQLite reads a byte of it (or rolls a
// journal back into it): empty, or an SQLite file with our marks.
DosResult SqliteHistory::CheckHead() {
  char head[100];
  size_t got = 0;
  if (DosResult read = files_->ReadHead(head, sizeof head, got); !read.ok()) {
    return read;
  }
  if (got == 0) return DosError::kNone;  // made by a run killed at once
  // The 16 bytes include the literal's closing NUL, which belongs to SQLite's header. The
  // application id is at offset 68 and the user version at offset 60, both big-endian.
  if (got < sizeof head || std::memcmp(head, "SQLite format 3", 16) != 0 ||
      BigEndian(head + 68) != kHistoryApplicationId) {
    return Refused(kNotOurs);
  }
  const uint32_t version = BigEndian(head + 60);
  if (version > static_cast<uint32_t>(kHistorySchemaVersion)) {
    return Refused("a history of a newer kind (schema " +
                   std::to_string(version) + "; this program knows " +
                   std::to_string(kHistorySchemaVersion) + ")");
  }
  // Versions from 1 up to ours pass here; CheckSchema then accepts ours alone.
  if (version < 1) return Refused(kNotOurs);
  return DosError::kNone;
}

DosResult SqliteHistory::Connect() {
  const int rc = sqlite3_open_v2(
      files_->database_name().c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
      files_->vfs_name());
  if (rc != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails. Its message must be read before
    // the close, and db_ reset so that BeginAdd connects anew.
    DosResult failed = Failed(rc, "opening");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return failed;
  }
  sqlite3_busy_timeout(db_, kHistoryBusyMilliseconds);
  // The file's schema is not yet known to be ours, so these limits come before CheckSchema reads
  // it.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Run outside a transaction, since SQLite does not change synchronous within one.
  for (const char* sql :
       {"PRAGMA temp_store = MEMORY", "PRAGMA journal_mode = DELETE",
        "PRAGMA synchronous = FULL"}) {
    if (const int failed = ExecuteSql(db_, sql); failed != SQLITE_OK) {
      return Failed(failed, "opening");
    }
  }
  return DosError::kNone;
}

// Within a transaction: the marks and the tables are ours, or there is
// nothing yet (`empty`).
DosResult SqliteHistory::CheckSchema(bool& empty) {
  int rc = SQLITE_OK;
  const std::string schema = SchemaText(db_, rc);
  if (rc != SQLITE_OK) return Failed(rc, "opening");
  SqlStatement marks(db_,
                     "SELECT application_id, user_version FROM "
                     "pragma_application_id, pragma_user_version");
  if ((rc = marks.Step()) != SQLITE_ROW) return Failed(rc, "opening");
  const int64_t id = marks.Int(0);
  const int64_t version = marks.Int(1);
  // All three must hold: a database with tables but zero marks is not empty and goes on to the id
  // test.
  empty = schema.empty() && id == 0 && version == 0;
  if (empty) return DosError::kNone;
  if (id != kHistoryApplicationId) return Refused(kNotOurs);
  if (version > kHistorySchemaVersion) {
    return Refused("a history of a newer kind (schema " +
                   std::to_string(version) + "; this program knows " +
                   std::to_string(kHistorySchemaVersion) + ")");
  }
  if (version != kHistorySchemaVersion) return Refused(kNotOurs);
  // The text must match one of two shapes exactly, with the table of directories or without it.
  has_directories_ = schema == OurSchemaText(true);
  if (!has_directories_ && schema != OurSchemaText(false)) {
    return Refused(kNotOurs);
  }
  return DosError::kNone;
}

// None was there at the start: made now, or found made meanwhile by another
// run, and then checked as any other.
DosResult SqliteHistory::ConnectMade() {
  // A descriptor is already open when an earlier attempt got this far, and the file is then not
  // opened again.
  if (files_->database() < 0) {
    if (DosResult made = files_->OpenDatabase(/*create=*/true); !made.ok()) {
      return made;
    }
  }
  if (DosResult head = CheckHead(); !head.ok()) return head;
  return Connect();
}

// The write transaction, over tables that are ours: made in an empty file,
// and the table of directories added when the run has some.
DosResult SqliteHistory::BeginWrite(bool with_directories) {
  // IMMEDIATE takes the write lock at once, so no other run can add between the reads below and
  // our write. If it fails there is no transaction to abandon.
  if (const int rc = ExecuteSql(db_, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
    return Failed(rc, "adding to");
  }
  in_transaction_ = true;
  bool empty = false;
  if (DosResult checked = CheckSchema(empty); !checked.ok()) {
    Abandon();
    return checked;
  }
  if (empty) {
    if (const int rc = MakeHistoryTables(db_); rc != SQLITE_OK) {
      return FailedAdding(rc);
    }
  }
  if (with_directories && !has_directories_) {
    if (const int rc = AddDirectoryTable(db_); rc != SQLITE_OK) {
      return FailedAdding(rc);
    }
    has_directories_ = true;
  }
  return DosError::kNone;
}

DosResult SqliteHistory::FailedAdding(int code) {
  // The error is taken first, as Abandon's ROLLBACK would replace it on the connection.
  DosResult failed = Failed(code, "adding to");
  Abandon();
  return failed;
}

DosResult SqliteHistory::BeginAdd(const HistoryRun& given, HistoryRun& previous,
                                  bool& found, size_t points,
                                  std::vector<HistoryPoint>& line) {
  found = false;
  line.clear();
  if (files_ == nullptr) return Refused("not opened");
  // Otherwise a failure left from an earlier call could be reported as the cause of a new one.
  files_->ClearFailure();
  // A copy, because the host path is filled in here and the caller's run is const.
  HistoryRun run = given;
  if (DosResult rooted = dos_.DriveRoot(run.drive, run.host_path);
      !rooted.ok()) {
    return rooted;
  }
  if (db_ == nullptr) {
    if (DosResult connected = ConnectMade(); !connected.ok()) return connected;
  }
  if (DosResult begun = BeginWrite(!run.directories.empty()); !begun.ok()) {
    return begun;
  }
  // Both reads come before WriteRun, or the new run could be found as its own predecessor.
  if (const int rc =
          ReadLastRun(db_, run.host_path, has_directories_, previous, found);
      rc != SQLITE_OK) {
    return FailedAdding(rc);
  }
  if (const int rc = ReadDiskSpaceLine(db_, run, points, line);
      rc != SQLITE_OK) {
    return FailedAdding(rc);
  }
  // Success leaves the transaction open and the write lock held, so the caller should soon Commit
  // or Abandon: another run gives up after 5000 ms.
  if (const int rc = WriteRun(db_, run); rc != SQLITE_OK) {
    return FailedAdding(rc);
  }
  return DosError::kNone;
}

DosResult SqliteHistory::Commit() {
  if (!in_transaction_) return DosError::kNone;
  files_->ClearFailure();
  const int rc = ExecuteSql(db_, "COMMIT");
  // A failed COMMIT may leave the transaction open, as when the database is busy, so it is
  // abandoned and the run must be added again.
  if (rc != SQLITE_OK) {
    DosResult failed = Failed(rc, "adding to");
    Abandon();
    return failed;
  }
  in_transaction_ = false;
  return DosError::kNone;
}

void SqliteHistory::Abandon() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  // A transaction SQLite already ended (a failed COMMIT) needs none.
  if (sqlite3_get_autocommit(db_) == 0) ExecuteSql(db_, "ROLLBACK");
}

}  // namespace plenzor::platform
