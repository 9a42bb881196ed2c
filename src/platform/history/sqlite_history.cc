#include "platform/history/sqlite_history.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/history/directory_vfs.h"
#include "platform/name_escape.h"

namespace plenzor::platform {
namespace {

// Version 1. Figures are the export's: files, bytes, disk space and the
// bytes the file system allocated. A block's place is its line in the
// report (0: the root's own files); an owner is an object ID with its name.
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

constexpr std::string_view kNotOurs = "not a history file of this program";

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int code() const { return code_; }
  Statement& Bind(int at, int64_t value) {
    Keep(sqlite3_bind_int64(statement_, at, value));
    return *this;
  }
  Statement& Bind(int at, std::string_view text) {
    Keep(sqlite3_bind_text(statement_, at, text.data(),
                           static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindNull(int at) {
    Keep(sqlite3_bind_null(statement_, at));
    return *this;
  }
  Statement& Bind(int at, const UsageFigures& figures) {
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

int Execute(sqlite3* db, const char* sql) {
  Statement statement(db, sql);
  const int rc = statement.Step();
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

uint32_t BigEndian(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// The schema as SQLite keeps it, one line per object.
std::string SchemaText(sqlite3* db, int& rc) {
  Statement rows(db,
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

// Our schema's text, as SQLite keeps it, made in a database in memory:
// with the table of directories or without it.
std::string MadeSchemaText(bool with_directories) {
  sqlite3* db = nullptr;
  std::string made;
  if (sqlite3_open_v2(
          ":memory:", &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY,
          nullptr) == SQLITE_OK) {
    int rc = SQLITE_OK;
    for (const char* sql : kSchema) rc |= Execute(db, sql);
    if (with_directories) rc |= Execute(db, kDirectorySchema);
    if (rc == SQLITE_OK) made = SchemaText(db, rc);
    if (rc != SQLITE_OK) made.clear();
  }
  sqlite3_close(db);
  if (made.empty()) throw std::bad_alloc();
  return made;
}

const std::string& OurSchemaText(bool with_directories) {
  static const std::string text[2] = {MadeSchemaText(false),
                                      MadeSchemaText(true)};
  return text[with_directories ? 1 : 0];
}

}  // namespace

SqliteHistory::SqliteHistory(HostDos& dos) : dos_(dos) {}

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
  if (db_ != nullptr && (code == SQLITE_ERROR || code == SQLITE_OK)) {
    code = sqlite3_extended_errcode(db_);
  }
  const std::string path = ShowInMessage(files_->DatabasePath());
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
  PlacedFile placed;
  if (DosResult placing = dos_.PlaceFile(path, placed); !placing.ok()) {
    return placing;
  }
  files_ = std::make_unique<DirectoryVfs>(std::move(placed));
  DosResult opened = files_->OpenDatabase(/*create=*/false);
  if (opened == DosError::kFileNotFound) return {};  // made later
  if (!opened.ok()) return opened;
  if (DosResult head = CheckHead(); !head.ok()) return head;
  if (DosResult connected = Connect(); !connected.ok()) return connected;
  bool empty = false;
  if (const int rc = Execute(db_, "BEGIN"); rc != SQLITE_OK) {
    return Failed(rc, "opening");
  }
  DosResult checked = CheckSchema(empty);
  Execute(db_, "ROLLBACK");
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
  if (version < 1) return Refused(kNotOurs);
  return DosError::kNone;
}

DosResult SqliteHistory::Connect() {
  const int rc = sqlite3_open_v2(
      files_->database_name().c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
      files_->vfs_name());
  if (rc != SQLITE_OK) {
    DosResult failed = Failed(rc, "opening");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return failed;
  }
  sqlite3_busy_timeout(db_, kHistoryBusyMilliseconds);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  for (const char* sql :
       {"PRAGMA temp_store = MEMORY", "PRAGMA journal_mode = DELETE",
        "PRAGMA synchronous = FULL"}) {
    if (const int failed = Execute(db_, sql); failed != SQLITE_OK) {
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
  Statement marks(db_,
                  "SELECT application_id, user_version FROM "
                  "pragma_application_id, pragma_user_version");
  if ((rc = marks.Step()) != SQLITE_ROW) return Failed(rc, "opening");
  const int64_t id = marks.Int(0);
  const int64_t version = marks.Int(1);
  empty = schema.empty() && id == 0 && version == 0;
  if (empty) return DosError::kNone;
  if (id != kHistoryApplicationId) return Refused(kNotOurs);
  if (version > kHistorySchemaVersion) {
    return Refused("a history of a newer kind (schema " +
                   std::to_string(version) + "; this program knows " +
                   std::to_string(kHistorySchemaVersion) + ")");
  }
  if (version != kHistorySchemaVersion) return Refused(kNotOurs);
  has_directories_ = schema == OurSchemaText(true);
  if (!has_directories_ && schema != OurSchemaText(false)) {
    return Refused(kNotOurs);
  }
  return DosError::kNone;
}

DosResult SqliteHistory::BeginAdd(const HistoryRun& given, HistoryRun& previous,
                                  bool& found, size_t points,
                                  std::vector<HistoryPoint>& line) {
  found = false;
  line.clear();
  if (files_ == nullptr) return Refused("not opened");
  files_->ClearFailure();
  HistoryRun run = given;
  if (DosResult rooted = dos_.DriveRoot(run.drive, run.host_path);
      !rooted.ok()) {
    return rooted;
  }
  if (db_ == nullptr) {
    // None was there at the start: made now, or found made meanwhile by
    // another run, and then checked as any other.
    if (files_->database() < 0) {
      if (DosResult made = files_->OpenDatabase(/*create=*/true); !made.ok()) {
        return made;
      }
    }
    if (DosResult head = CheckHead(); !head.ok()) return head;
    if (DosResult connected = Connect(); !connected.ok()) return connected;
  }
  if (const int rc = Execute(db_, "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
    return Failed(rc, "adding to");
  }
  in_transaction_ = true;
  const auto fail = [this](int rc) {
    DosResult failed = Failed(rc, "adding to");
    Abandon();
    return failed;
  };
  bool empty = false;
  if (DosResult checked = CheckSchema(empty); !checked.ok()) {
    Abandon();
    return checked;
  }
  if (empty) {
    for (const char* sql : kSchema) {
      if (const int rc = Execute(db_, sql); rc != SQLITE_OK) return fail(rc);
    }
    const std::string marks =
        "PRAGMA application_id = " + std::to_string(kHistoryApplicationId) +
        "; ";
    if (const int rc = Execute(db_, marks.c_str()); rc != SQLITE_OK) {
      return fail(rc);
    }
    const std::string version =
        "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion);
    if (const int rc = Execute(db_, version.c_str()); rc != SQLITE_OK) {
      return fail(rc);
    }
  }

  if (!run.directories.empty() && !has_directories_) {
    if (const int rc = Execute(db_, kDirectorySchema); rc != SQLITE_OK) {
      return fail(rc);
    }
    has_directories_ = true;
  }

  // The last run of this host directory, before this one.
  int64_t previous_id = -1;
  {
    Statement last(db_,
                   "SELECT id, started, drive, volume_path, allocation_unit, "
                   "files, bytes, disk_space, allocated FROM run WHERE "
                   "host_path = ?1 ORDER BY id DESC LIMIT 1");
    last.Bind(1, run.host_path);
    const int rc = last.Step();
    if (rc == SQLITE_ROW) {
      previous_id = last.Int(0);
      previous.started = last.Text(1);
      previous.drive = last.Text(2);
      previous.volume_path = last.Text(3);
      previous.host_path = run.host_path;
      previous.allocation_unit = static_cast<uint32_t>(last.Int(4));
      previous.totals = last.Figures(5);
    } else if (rc != SQLITE_DONE) {
      return fail(rc);
    }
  }
  if (previous_id >= 0) {
    found = true;
    previous.blocks.clear();
    previous.owners.clear();
    Statement blocks(db_,
                     "SELECT name, files, bytes, disk_space, allocated FROM "
                     "block WHERE run_id = ?1 ORDER BY place");
    blocks.Bind(1, previous_id);
    int rc;
    while ((rc = blocks.Step()) == SQLITE_ROW) {
      previous.blocks.push_back({blocks.Text(0), blocks.Figures(1), {}});
    }
    if (rc != SQLITE_DONE) return fail(rc);
    Statement cells(db_,
                    "SELECT block_place, owner_id, owner, files, bytes, "
                    "disk_space, allocated FROM usage WHERE run_id = ?1 "
                    "ORDER BY block_place, place");
    cells.Bind(1, previous_id);
    while ((rc = cells.Step()) == SQLITE_ROW) {
      const auto place = static_cast<size_t>(cells.Int(0));
      if (place >= previous.blocks.size()) return fail(SQLITE_CORRUPT);
      previous.blocks[place].owners.push_back(
          {static_cast<uint32_t>(cells.Int(1)), cells.Text(2),
           cells.Figures(3)});
    }
    if (rc != SQLITE_DONE) return fail(rc);
    Statement owners(db_,
                     "SELECT owner_id, name, files, bytes, disk_space, "
                     "allocated FROM owner WHERE run_id = ?1 ORDER BY place");
    owners.Bind(1, previous_id);
    while ((rc = owners.Step()) == SQLITE_ROW) {
      previous.owners.push_back({static_cast<uint32_t>(owners.Int(0)),
                                 owners.Text(1), owners.Figures(2)});
    }
    if (rc != SQLITE_DONE) return fail(rc);
    previous.directories.clear();
    if (has_directories_) {
      Statement directories(
          db_,
          "SELECT place, owner_place, depth, path, block, "
          "coalesce(skipped, ''), owner_id, owner, files, bytes, disk_space, "
          "allocated FROM directory WHERE run_id = ?1 ORDER BY place, "
          "owner_place");
      directories.Bind(1, previous_id);
      while ((rc = directories.Step()) == SQLITE_ROW) {
        const auto place = static_cast<size_t>(directories.Int(0));
        if (directories.Int(1) == 0) {
          // A directory's total comes first, at the next place.
          if (place != previous.directories.size()) {
            return fail(SQLITE_CORRUPT);
          }
          previous.directories.push_back({directories.Text(3),
                                          directories.Text(4),
                                          static_cast<int>(directories.Int(2)),
                                          directories.Text(5),
                                          directories.Figures(8),
                                          {}});
        } else {
          if (place + 1 != previous.directories.size()) {
            return fail(SQLITE_CORRUPT);
          }
          previous.directories.back().owners.push_back(
              {static_cast<uint32_t>(directories.Int(6)), directories.Text(7),
               directories.Figures(8)});
        }
      }
      if (rc != SQLITE_DONE) return fail(rc);
    }
  }
  if (points > 1) {
    Statement earlier(db_,
                      "SELECT started, disk_space FROM run WHERE host_path = "
                      "?1 ORDER BY id DESC LIMIT ?2");
    earlier.Bind(1, run.host_path).Bind(2, static_cast<int64_t>(points - 1));
    int rc;
    while ((rc = earlier.Step()) == SQLITE_ROW) {
      line.insert(line.begin(), {earlier.Text(0), earlier.Int(1)});
    }
    if (rc != SQLITE_DONE) return fail(rc);
  }
  if (points > 0) line.push_back({run.started, run.totals.disk_space});

  // This run.
  {
    Statement add(db_,
                  "INSERT INTO run (started, drive, volume_path, host_path, "
                  "allocation_unit, files, bytes, disk_space, allocated) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    add.Bind(1, run.started)
        .Bind(2, run.drive)
        .Bind(3, run.volume_path)
        .Bind(4, run.host_path)
        .Bind(5, int64_t{run.allocation_unit})
        .Bind(6, run.totals);
    if (const int rc = add.Run(); rc != SQLITE_OK) return fail(rc);
  }
  const int64_t id = sqlite3_last_insert_rowid(db_);
  Statement block(db_, "INSERT INTO block VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  Statement cell(db_,
                 "INSERT INTO usage VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                 "?9, ?10)");
  for (size_t b = 0; b < run.blocks.size(); ++b) {
    const HistoryBlock& item = run.blocks[b];
    block.Bind(1, id)
        .Bind(2, static_cast<int64_t>(b))
        .Bind(3, item.name)
        .Bind(4, item.figures);
    if (const int rc = block.Run(); rc != SQLITE_OK) return fail(rc);
    for (size_t o = 0; o < item.owners.size(); ++o) {
      const HistoryOwner& owner = item.owners[o];
      cell.Bind(1, id)
          .Bind(2, static_cast<int64_t>(b))
          .Bind(3, static_cast<int64_t>(o))
          .Bind(4, item.name)
          .Bind(5, int64_t{owner.id})
          .Bind(6, owner.name)
          .Bind(7, owner.figures);
      if (const int rc = cell.Run(); rc != SQLITE_OK) return fail(rc);
    }
  }
  Statement owner(db_,
                  "INSERT INTO owner VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (size_t o = 0; o < run.owners.size(); ++o) {
    owner.Bind(1, id)
        .Bind(2, static_cast<int64_t>(o))
        .Bind(3, int64_t{run.owners[o].id})
        .Bind(4, run.owners[o].name)
        .Bind(5, run.owners[o].figures);
    if (const int rc = owner.Run(); rc != SQLITE_OK) return fail(rc);
  }
  Statement directory(db_,
                      "INSERT INTO directory VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                      "?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  for (size_t d = 0; d < run.directories.size(); ++d) {
    const HistoryDirectory& item = run.directories[d];
    const auto row = [&](size_t owner_place, const HistoryOwner* owner,
                         const UsageFigures& figures) {
      directory.Bind(1, id)
          .Bind(2, static_cast<int64_t>(d))
          .Bind(3, static_cast<int64_t>(owner_place))
          .Bind(4, int64_t{item.depth})
          .Bind(5, item.path)
          .Bind(6, item.block);
      if (item.skipped.empty()) {
        directory.BindNull(7);
      } else {
        directory.Bind(7, item.skipped);
      }
      if (owner == nullptr) {
        directory.BindNull(8).Bind(9, std::string_view("*"));
      } else {
        directory.Bind(8, int64_t{owner->id}).Bind(9, owner->name);
      }
      return directory.Bind(10, figures).Run();
    };
    if (const int rc = row(0, nullptr, item.figures); rc != SQLITE_OK) {
      return fail(rc);
    }
    for (size_t o = 0; o < item.owners.size(); ++o) {
      const HistoryOwner& owner = item.owners[o];
      if (const int rc = row(o + 1, &owner, owner.figures); rc != SQLITE_OK) {
        return fail(rc);
      }
    }
  }
  return DosError::kNone;
}

DosResult SqliteHistory::Commit() {
  if (!in_transaction_) return DosError::kNone;
  files_->ClearFailure();
  const int rc = Execute(db_, "COMMIT");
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
  if (sqlite3_get_autocommit(db_) == 0) Execute(db_, "ROLLBACK");
}

}  // namespace plenzor::platform
