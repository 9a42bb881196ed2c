// The DOS services the program calls, behind one interface. The program's
// code reaches the operating system only through this class and
// NetWareShell; HostDos is the real implementation over Linux.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_result.h"
#include "common/program_error.h"
#include "platform/ascii_case.h"

namespace plenzor::platform {

// Attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// DOS extended error codes (common/dos_error.h).
using plenzor::DosError;
using plenzor::DosResult;

// ReadKey's answer for a key that delivers more than one character (arrow
// and function keys); it is never taken for Esc.
inline constexpr int kExtendedKey = 0x100;
inline constexpr int kEscKey = 27;

struct TimeOfDay {
  int hour = 0;  // 0..23
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
};

// INT 21h AH = 36h. sectors_per_unit (AX) is FFFFh for an invalid drive.
struct DiskFreeSpace {
  uint16_t sectors_per_unit = 0xFFFF;  // AX
  uint16_t free_units = 0;             // BX
  uint16_t bytes_per_sector = 0;       // CX
  uint16_t total_units = 0;            // DX
};

using FileHandle = int;

// Thrown by any DOS service when the user asked the process to stop (Ctrl-C,
// SIGTERM, SIGHUP): the run unwinds through every ending's clean-up.
struct Interrupted : ProgramError {
  explicit Interrupted(int signo)
      : ProgramError("interrupted"), signal_number(signo) {}
  int signal_number;
};

// The directory entry a file name reaches, for the checks made before a
// file is put under it: the directory that holds (or would hold) the entry,
// by its identity on the host, and the entry's name in it, spelled as the
// host has it where it exists. Two names reach one entry when both are in
// one directory and their names are equal ignoring ASCII case, as lookups
// take them: whatever drive, link-free path or bind mount led there.
struct FileTarget {
  uint64_t directory_device = 0;
  uint64_t directory_inode = 0;
  std::string name;
  bool exists = false;
};
inline bool SameEntry(const FileTarget& a, const FileTarget& b) {
  return a.directory_device == b.directory_device &&
         a.directory_inode == b.directory_inode &&
         AsciiEqualIgnoringCase(a.name, b.name);
}

// What CheckFileTarget accepts of an entry that exists.
enum class ExistingEntry {
  kAny,               // anything: only where the name leads is asked
  kWritableFile,      // a regular file that may be written
  kLoneWritableFile,  // such a file with no other name (no hard link)
};

// Paths are DOS paths: an optional drive letter and colon, "\" or "/" as
// separators, "." and "..", relative to the drive's current directory.
// Names in them are the escaped names of name_escape.h.
//
// A service that can fail gives a DosResult: kNone, or its error with what
// the failed call was doing and why, in host terms, for the line after a
// failure message (for example "deleting /srv/report.dat: Permission
// denied"); empty when nothing is known. The end of a search (18) says
// nothing.
//
// Which calls throw: ChangeDirectory, FindFirst, FindNext,
// FindSubDirectories, RenameFile and OpenTemporary throw Interrupted when
// the user asked the process to stop. The directory services (change
// directory, the searches, QueryAttribute) pass on what a thread listing
// ahead of them failed with: std::bad_alloc, or ListerFailed in a run on
// a cluster. Any call that gives a text or a list may throw std::bad_alloc.
// No call throws anything else.
class Dos {
 public:
  virtual ~Dos() = default;

  // The command tail: the program's arguments joined by single blanks.
  virtual std::string CommandTail() = 0;

  // Local time of day to the hundredth, and the local date.
  virtual TimeOfDay GetTime() = 0;
  virtual CalendarDate GetDate() = 0;

  // INT 21h AH = 36h. drive: 0 = the default drive, 1 = A, 2 = B, ...
  virtual DiskFreeSpace GetDiskFreeSpace(uint8_t drive) = 0;

  // INT 21h AH = 3Bh: makes path the current directory of the drive it names
  // (or of the current drive). The current drive is never changed.
  // Returns kNone on success.
  virtual DosResult ChangeDirectory(std::string_view path) = 0;

  // INT 21h AH = 4Eh / 4Fh over the one disk transfer area of the program.
  // Entries come in byte order of their host names; "." and ".." never come.
  // Normal entries always match; hidden, system and directory entries only
  // when `attributes` asks for them. Gives kNone and the name of the match, or
  // an error (kNoMoreFiles when no entry is left).
  virtual DosResult FindFirst(std::string_view pattern, uint8_t attributes,
                              std::string& name) = 0;
  virtual DosResult FindNext(std::string& name) = 0;
  // The attribute byte of the last match of FindFirst/FindNext.
  virtual uint8_t EntryAttribute() = 0;
  // The names a FindFirst/FindNext search of pattern with attributes gives
  // whose attribute byte is exactly 10h (directories with no other bit), in
  // its order, and the error that ended it (kNoMoreFiles or kFileNotFound
  // at its end). The search is over after it. A host that finds a listing's
  // sub-directories as it makes it gives them without going through every
  // other entry of the directory again.
  virtual DosResult FindSubDirectories(std::string_view pattern,
                                       uint8_t attributes,
                                       std::vector<std::string>& names);

  // A Find First on one path with its own transfer area, so a running
  // FindFirst/FindNext search is not disturbed. Gives the entry's attribute.
  virtual DosResult QueryAttribute(std::string_view path, uint8_t attributes,
                                   uint8_t& attribute) = 0;

  // INT 21h AH = 60h: the full path, drive and directories from the root,
  // with every component that exists spelled as the host spells it.
  virtual DosResult TrueName(std::string_view path, std::string& full) = 0;

  // Files. OpenReplace cuts an existing file to length 0 or creates it; with
  // `exclusive` the create fails when an entry of that name exists. OpenAppend
  // opens or creates, and writing starts at the end or at the first Ctrl-Z
  // (1Ah) within the last 256 bytes. Neither follows a symbolic link as the
  // last component (error 5). DeleteFile takes away only a file that may be
  // written over: a symbolic link, a directory, a device, FIFO or socket,
  // or a read-only file is refused (5) and stays. A file's directories are
  // never reached through a link either: a link on the way is 5, not a
  // missing directory. WriteFile writes all bytes or fails (39 on a full
  // disk).
  virtual DosResult DeleteFile(std::string_view path) = 0;
  virtual DosResult OpenReplace(std::string_view path, bool exclusive,
                                FileHandle& handle) = 0;
  virtual DosResult OpenAppend(std::string_view path, FileHandle& handle) = 0;
  virtual DosResult WriteFile(FileHandle handle, std::string_view bytes) = 0;
  virtual DosResult CloseFile(FileHandle handle) = 0;
  // INT 21h AH = 56h, within one directory: gives the closed file `from`,
  // which this run created, the name `to`, replacing a file of that name in
  // one step. Refused (5) for a `to` that is a directory, a device, a FIFO,
  // a socket or a read-only file; 17 for another directory.
  virtual DosResult RenameFile(std::string_view from, std::string_view to) = 0;
  // Creates `path` exclusively (as OpenReplace does) as a temporary file,
  // to be renamed into place or deleted: until then, a process ended at
  // once (a second Ctrl-C) takes it away first.
  virtual DosResult OpenTemporary(std::string_view path, FileHandle& handle) {
    return OpenReplace(path, /*exclusive=*/true, handle);
  }
  // Where a file written under `path` would be (see FileTarget), never
  // following a link: 3 for a missing directory, 5 for a name that is a
  // directory or a device. `target` is then filled; an entry that exists
  // and is not what `accept` allows (a symbolic link, a directory, a
  // device, FIFO or socket, a read-only file, for kLoneWritableFile also a
  // file with another name) is 5.
  virtual DosResult CheckFileTarget(std::string_view path, ExistingEntry accept,
                                    FileTarget& target) = 0;
  // INT 21h AX = 4400h: whether the handle is open on a device (a DOS
  // device name such as "CONS:" or "NULL:") rather than on a disk file.
  virtual bool HandleIsDevice(FileHandle) { return false; }
  // Whether a path names a DOS device rather than a file.
  virtual bool IsDeviceName(std::string_view) { return false; }

  // How far a silent run has come, given after every counted file. Where
  // the person running it can see it (standard error is a terminal), the
  // host shows it on one line now and then and takes it away again before
  // any other output; elsewhere nothing is shown. EndProgress takes the
  // line away for good.
  struct ProgressFigures {
    uint64_t blocks_done = 0;
    uint64_t blocks_listed = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    std::string_view block;  // the block being counted
  };
  virtual void ShowProgress(const ProgressFigures&) {}
  virtual void EndProgress() {}

  // The console: standard output. Writes may be gathered; FlushConsole puts
  // everything out.
  virtual void WriteConsole(std::string_view bytes) = 0;
  virtual void FlushConsole() = 0;
  // Direct screen output for the untrapped-failure message: the console is
  // flushed first, then the bytes go to standard error.
  virtual void WriteScreen(std::string_view bytes) = 0;

  // The keyboard, polled without waiting. ReadKey consumes one key: a
  // character code, or kExtendedKey for a multi-character key.
  virtual bool KeyWaiting() = 0;
  virtual int ReadKey() = 0;
};

}  // namespace plenzor::platform
