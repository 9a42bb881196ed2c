// The DOS services over a tree in memory, for unit tests that need a drive
// without a host directory. It keeps HostDos's rules where the program
// depends on them: paths through ParseDosPath and ResolveOnDrive, file paths
// through WhyNotAFile, full names through SpellFullName, patterns through
// MatchesPattern, attribute selection through AttributeSelected,
// entries in byte order of their names, lookups without regard to ASCII
// case with an exact match first, and the same error codes. The clock, the
// disk space and the keys are scripted; the console and the screen are
// captured; every call is recorded. It never throws Interrupted. The tree
// is memory_tree.h's; memory_dos_setup.cc builds and scripts it,
// memory_dos_files.cc answers the file services, memory_dos.cc the rest.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/drive_path.h"
#include "testing/memory_tree.h"

namespace plenzor::testing {

class MemoryDos : public platform::Dos {
 public:
  MemoryDos();  // drive C: with an empty root; C: is the current drive
  ~MemoryDos() override;  // takes the aliases out, so the tree can go

  // The tree. Paths go from the root of the drive they name (of the current
  // drive when they name none); a missing drive, and missing directories on
  // the way (attribute 10h), are made. Building matches names exactly; an
  // entry that exists gets the new attribute (and size or contents). A
  // directory's attribute always has the 10h bit, whatever else is given.
  void AddDrive(char letter);
  void AddDirectory(std::string_view path,
                    uint8_t attribute = platform::kAttrDirectory);
  void AddFile(std::string_view path, uint64_t size = 0,
               uint8_t attribute = platform::kAttrArchive);
  void AddTextFile(std::string_view path, std::string_view contents,
                   uint8_t attribute = platform::kAttrArchive);
  void SetCurrentDrive(char letter);
  // The directory `target` once more, as an entry of the directory `in`
  // (under target's own name): one directory at two places, as a bind
  // mount makes it. Both must exist.
  void AddAlias(std::string_view in, std::string_view target);

  // The entry a path names, looked up as the DOS services look it up;
  // nullptr when there is none. Not recorded.
  const MemoryEntry* Find(std::string_view path) const;
  // A file's bytes, or "<missing>".
  std::string FileContents(std::string_view path) const;

  // The call whose record (see `calls`) is exactly `call` answers `error`,
  // every time, and does nothing else.
  void FailCall(std::string call, platform::DosError error);
  // A key that ReadKey gives once KeyWaiting has answered "no key"
  // polls_before more times. Keys come in the order they were queued.
  void QueueKey(int key, int polls_before = 0);
  // A drive's answer to GetDiskFreeSpace; each drive starts with 8 sectors
  // of 512 bytes per unit.
  void SetDiskFreeSpace(char letter, platform::DiskFreeSpace space);

  // The records of `calls` whose first word is `name`.
  std::vector<std::string> CallsOf(std::string_view name) const;

  std::string command_tail;
  platform::TimeOfDay time{14, 3, 26, 60};
  platform::CalendarDate date{1997, 5, 21};
  std::string console;
  std::string screen;
  // Every call, in order: the service's name, then its arguments with a
  // blank before each: "ChangeDirectory F:\A\", "FindFirst F:\A\*.* 10h",
  // "FindNext", "QueryAttribute F:\A 37h", "OpenReplace F:\R.DAT exclusive",
  // "WriteFile 5" (the bytes go to the file), "WriteConsole <bytes>".
  std::vector<std::string> calls;

  // Dos (see dos.h).
  std::string CommandTail() override;
  platform::TimeOfDay GetTime() override;
  platform::CalendarDate GetDate() override;
  platform::DiskFreeSpace GetDiskFreeSpace(uint8_t drive) override;
  platform::DosResult ChangeDirectory(std::string_view path) override;
  platform::DosResult FindFirst(std::string_view pattern, uint8_t attributes,
                                std::string& name) override;
  platform::DosResult FindNext(std::string& name) override;
  uint8_t EntryAttribute() override;
  platform::DosResult QueryAttribute(std::string_view path, uint8_t attributes,
                                     uint8_t& attribute) override;
  platform::DosResult TrueName(std::string_view path,
                               std::string& full) override;
  platform::DosResult DeleteFile(std::string_view path) override;
  platform::DosResult RenameFile(std::string_view from,
                                 std::string_view to) override;
  platform::DosResult OpenReplace(std::string_view path, bool exclusive,
                                  platform::FileHandle& handle) override;
  platform::DosResult OpenAppend(std::string_view path,
                                 platform::FileHandle& handle) override;
  // A directory's identity is its entry's address (an alias has its
  // target's); a system entry (04h) stands for a device, FIFO or socket.
  platform::DosResult CheckFileTarget(std::string_view path,
                                      platform::ExistingEntry accept,
                                      platform::FileTarget& target) override;
  platform::DosResult WriteFile(platform::FileHandle handle,
                                std::string_view bytes) override;
  platform::DosResult CloseFile(platform::FileHandle handle) override;
  void WriteConsole(std::string_view bytes) override;
  void FlushConsole() override;
  void WriteScreen(std::string_view bytes) override;
  bool KeyWaiting() override;
  int ReadKey() override;

 private:
  struct Drive {
    std::shared_ptr<MemoryEntry> root;
    std::vector<std::string> current;  // names as stored, from the root
    platform::DiskFreeSpace space{8, 1000, 512, 2000};
  };
  // A path taken apart as HostDrives::Locate does.
  struct Located : platform::DrivePath {
    char letter = 0;
    MemoryEntry* root = nullptr;
  };
  // A file path: its directory, its name and the entry, if any.
  struct LocatedFile {
    MemoryEntry* dir = nullptr;
    std::string name;
    std::shared_ptr<MemoryEntry> entry;
  };
  struct Match {
    std::string name;
    uint8_t attribute = 0;
  };
  struct OpenFile {
    std::shared_ptr<MemoryEntry> entry;
    size_t position = 0;
  };
  struct PendingKey {
    int key = 0;
    int polls_before = 0;
  };

  // Records the call; gives the scripted failure, if any.
  std::optional<platform::DosError> Record(std::string call);
  platform::DosError Locate(std::string_view path, Located& located) const;
  // A search path's directory part, resolved; the pattern is its last name.
  platform::DosResult LocateSearch(std::string_view path, Located& located,
                                   MemoryEntry*& dir) const;
  MemoryEntry* Build(std::string_view path, uint8_t attribute);
  platform::DosResult LocateFile(std::string_view path, LocatedFile& file);

  std::map<char, Drive> drives_;
  // AddAlias's entries: the directory holding each, and the entry.
  std::vector<std::pair<MemoryEntry*, const MemoryEntry*>> aliases_;
  char current_drive_ = 'C';
  std::map<std::string, platform::DosError> failures_;
  std::vector<Match> search_;  // the transfer area's matches
  size_t search_next_ = 0;
  uint8_t last_attribute_ = 0;
  std::map<platform::FileHandle, OpenFile> open_files_;
  platform::FileHandle next_handle_ = 5;
  std::deque<PendingKey> keys_;
};

}  // namespace plenzor::testing
