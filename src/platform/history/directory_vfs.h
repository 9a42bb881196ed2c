// The files of one SQLite database as entries of one directory held open:
// a SQLite VFS whose every file (the database, its "-journal") is opened
// from that directory's descriptor by its name alone, never through a
// symbolic link, and only when it is a regular file with one name that may
// be written. So however the tree above or beside it changes, SQLite reads
// and writes only files of that directory that the program's rules allow.
// Locks are open-file-description locks on the bytes SQLite's own locking
// uses, so other SQLite programs (the sqlite3 tool) see them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/dos.h"
#include "platform/linux/host_files.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

class DirectoryVfs {
 public:
  // Registers the VFS (under a name of its own) over `placed`'s directory;
  // the database is the entry `placed.name`.
  explicit DirectoryVfs(PlacedFile placed);
  ~DirectoryVfs();  // unregisters it
  DirectoryVfs(const DirectoryVfs&) = delete;
  DirectoryVfs& operator=(const DirectoryVfs&) = delete;

  const char* vfs_name() const { return name_.c_str(); }
  const std::string& database_name() const { return placed_.name; }
  // The database's host path, for messages.
  std::string DatabasePath() const;

  // Opens the database file before SQLite does, so that its first bytes
  // can be checked: kFileNotFound when there is none and `create` is
  // false; 5 for anything but a regular file with one name that may be
  // written. SQLite's own open of the database then takes this very file.
  DosError OpenDatabase(bool create);
  // The database file's first `size` bytes (fewer when it is shorter).
  DosError ReadHead(char* bytes, size_t size, size_t& got);

  // What the last call that failed (here or in SQLite's use of the files)
  // was doing, to which file, and why; and the errno it had, 0 for a
  // refusal of the program's own.
  const std::string& detail() const { return detail_; }
  void ClearDetail() {
    detail_.clear();
    last_errno_ = 0;
  }
  int last_errno() const { return last_errno_; }
  // For the VFS's functions.
  void Failed(std::string_view doing, std::string_view name, int error,
              std::string_view why = {});
  int directory() const { return placed_.directory.get(); }
  int database() const { return database_.get(); }

 private:
  PlacedFile placed_;
  UniqueFd database_;
  std::string name_;
  std::string detail_;
  int last_errno_ = 0;
  sqlite3_vfs vfs_{};
};

}  // namespace plenzor::platform
