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

#include "common/dos_result.h"
#include "platform/dos.h"
#include "platform/linux/host_files.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

class DirectoryVfs {
 public:
  // Registers the VFS (under a name of its own) over `resolved`'s directory;
  // the database is the entry `resolved.name`.
  explicit DirectoryVfs(ResolvedFile resolved);
  ~DirectoryVfs();  // unregisters it
  DirectoryVfs(const DirectoryVfs&) = delete;
  DirectoryVfs& operator=(const DirectoryVfs&) = delete;

  const char* vfs_name() const { return name_.c_str(); }
  const std::string& database_name() const { return file_.name; }
  // The database's host path, for messages.
  std::string DatabasePath() const;

  // Opens the database file before SQLite does, so that its first bytes
  // can be checked: kFileNotFound when there is none and `create` is
  // false; 5 for anything but a regular file with one name that may be
  // written. SQLite's own open of the database then takes this very file.
  DosResult OpenDatabase(bool create);
  // The database file's first `size` bytes (fewer when it is shorter).
  DosResult ReadHead(char* bytes, size_t size, size_t& got);

  // SQLite's calls into the files can give it only a code: what the last
  // of them that failed was doing, to which file, and why is kept here
  // for SQLite's caller, as the DOS error of its errno (5 for a refusal
  // of the program's own). ok() when none failed since ClearFailure.
  const DosResult& failure() const { return failure_; }
  void ClearFailure() { failure_ = DosResult(); }
  // For the VFS's functions; `error` is an errno, 0 for a refusal of ours
  // that `why` says.
  void Failed(std::string_view doing, std::string_view name, int error,
              std::string_view why = {});
  int directory() const { return file_.directory.get(); }
  int database() const { return database_.get(); }

 private:
  ResolvedFile file_;
  UniqueFd database_;
  std::string name_;
  DosResult failure_;
  sqlite3_vfs vfs_{};
};

}  // namespace plenzor::platform
