// The files of a run over the host drives (the report, the export and its
// temporary, the history's place) through their whole life: checked,
// created, opened, written, closed, renamed into place or deleted, and the
// DOS devices opened as files. Every later open of a path this run created
// reaches that very file or fails.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_host/host_console.h"
#include "platform/dos_host/host_drives.h"
#include "platform/dos_host/host_failure.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/host_files.h"
#include "platform/linux/unique_fd.h"
#include "platform/listings/directory_listings.h"

namespace plenzor::platform {

class RunFiles {
 public:
  // console: where a handle open on the console device writes.
  RunFiles(HostDrives& drives, DirectoryListings& listings,
           HostConsole& console)
      : drives_(drives), listings_(listings), console_(console) {}
  // Files the program left open are closed, and the temporary file is no
  // longer taken away at a forced end.
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // As Dos's (dos.h), and HostDos::ResolveFile.
  DosResult ResolveFile(std::string_view path, ResolvedFile& resolved);
  DosResult CheckFileTarget(std::string_view path, ExistingEntry accept,
                            FileTarget& target);
  DosResult DeleteFile(std::string_view path);
  DosResult RenameFile(std::string_view from, std::string_view to);
  DosResult OpenReplace(std::string_view path, bool exclusive,
                        FileHandle& handle);
  DosResult OpenAppend(std::string_view path, FileHandle& handle);
  DosResult OpenTemporary(std::string_view path, FileHandle& handle);
  DosResult WriteFile(FileHandle handle, std::string_view bytes);
  DosResult CloseFile(FileHandle handle);
  bool HandleIsDevice(FileHandle handle) const {
    return devices_.count(handle) != 0;
  }

 private:
  // A file this run created, as the path it was created by names it: every
  // later open of that path reaches this very file, through the directory
  // it was created in, or fails.
  struct CreatedFile {
    std::string path;
    UniqueFd directory;
    std::string directory_path;  // its host path, for messages
    std::string host_name;
    FileIdentity identity;
    UniqueFd pin;  // O_PATH on the file: its inode is not reused meanwhile
  };
  // Handles open on DOS devices, by what their writes do.
  enum class Device { kConsole, kNull };

  // The directory and the host name of the file a DOS path names. The
  // directory must exist; the file itself need not (then its name is the
  // one given). A name that is no name is 3. A directory that cannot be
  // reached is said with directory_reason's words for its error.
  DosResult LocateFile(
      std::string_view doing, std::string_view path, OpenDirectory& directory,
      std::string& host_name,
      const char* (*directory_reason)(DosError) = LookupReason);
  // The directories of a file's path failed to resolve with `error`: when
  // they stopped at a symbolic link, that is said (5, naming the link), as
  // for a link in the file's own place; else kNone.
  DosResult LinkOnTheWay(DosError error, std::string_view doing,
                         const LocatedPath& located);
  CreatedFile* FindCreated(std::string_view path);
  void EndTemporary(std::string_view path);
  DosResult OpenDevice(std::string_view path, FileHandle& handle);

  HostDrives& drives_;
  DirectoryListings& listings_;
  HostConsole& console_;
  // The handles OpenReplace and OpenAppend gave, with the host path of
  // each, for messages.
  std::unordered_map<int, std::string> open_files_;
  std::vector<CreatedFile> created_files_;
  std::map<int, Device> devices_;
  // OpenTemporary's file, taken away at a forced end until it is renamed
  // or deleted; empty when there is none.
  std::string temporary_;
};

}  // namespace plenzor::platform
