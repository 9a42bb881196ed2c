#include "platform/history/directory_vfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace plenzor::platform {
namespace {

ResolvedFile FileIn(const testing::TempDir& dir, const std::string& name) {
  ResolvedFile resolved;
  resolved.directory.Reset(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  resolved.directory_path = dir.path();
  resolved.name = name;
  return resolved;
}

// What SQLite makes beside the database (its journal) gets the same rule
// as the database, whatever appeared there after the run's checks: a
// symbolic link, a FIFO or another file's hard link is never opened, the
// transaction fails, and neither the file behind it nor the database
// changes.
TEST(DirectoryVfsTest, AJournalThatIsNoLoneRegularFileIsNeverOpened) {
  const struct {
    const char* kind;
    const char* why;
  } cases[] = {
      {"symlink", "a symbolic link"},
      {"fifo", "not a regular file"},
      {"hard link", "a file with another name (a hard link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    testing::TempDir dir;
    dir.MakeFile("victim", "kept");
    DirectoryVfs files(FileIn(dir, "H.DB"));
    ASSERT_EQ(files.OpenDatabase(/*create=*/true), DosError::kNone);
    sqlite3* db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2("H.DB", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        files.vfs_name()),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string database = dir.ReadFile("H.DB");
    const std::string journal = dir.Path("H.DB-journal");
    if (std::string(c.kind) == "symlink") {
      dir.MakeSymlink(dir.Path("victim"), "H.DB-journal");
    } else if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(mkfifo(journal.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(link(dir.Path("victim").c_str(), journal.c_str()), 0);
    }
    EXPECT_NE(
        sqlite3_exec(db, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_EQ(files.failure(), DosResult(DosError::kAccessDenied,
                                         "opening " + journal + ": " + c.why));
    sqlite3_close(db);
    EXPECT_EQ(dir.ReadFile("victim"), "kept");
    EXPECT_EQ(dir.ReadFile("H.DB"), database);
  }
}

// The database itself: only a lone regular file that may be written; the
// refusal says which file and why.
TEST(DirectoryVfsTest, TheDatabaseIsOpenedOnlyAsALoneWritableRegularFile) {
  testing::TempDir dir;
  dir.MakeFile("victim", "kept");
  dir.MakeSymlink(dir.Path("victim"), "LINK.DB");
  ASSERT_EQ(link(dir.Path("victim").c_str(), dir.Path("HARD.DB").c_str()), 0);
  dir.MakeFile("RO.DB");
  ASSERT_EQ(chmod(dir.Path("RO.DB").c_str(), 0444), 0);
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"LINK.DB", "a symbolic link"},
      {"HARD.DB", "a file with another name (a hard link)"},
      {"RO.DB", "a read-only file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryVfs files(FileIn(dir, c.name));
    EXPECT_EQ(files.OpenDatabase(/*create=*/true),
              DosResult(DosError::kAccessDenied,
                        "opening " + dir.Path(c.name) + ": " + c.why));
  }
  DirectoryVfs missing(FileIn(dir, "NONE.DB"));
  EXPECT_EQ(missing.OpenDatabase(/*create=*/false), DosError::kFileNotFound);
  EXPECT_EQ(dir.ReadFile("victim"), "kept");
}

}  // namespace
}  // namespace plenzor::platform
