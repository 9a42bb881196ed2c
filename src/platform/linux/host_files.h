// The program's own files on the host (the report file), and the DOS error
// code of a failed host call. A file is always named as an entry of an
// open directory, so no path is resolved again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos_result.h"
#include "platform/dos.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

// Where a file of the program's is on the host: the directory that holds
// (or would hold) it, held open, and the entry's name in it.
struct ResolvedFile {
  UniqueFd directory;
  std::string directory_path;  // its host path, for messages
  std::string name;
};

// The DOS extended error code for a failed host call. ENOENT is "file not
// found" (2); a caller that knows the missing part was a directory gives 3
// itself. EFBIG (past the file-size limit) is a full disk, like ENOSPC.
DosError DosErrorFromErrno(int error);

// The only files the program writes are regular files it may write. Each
// open below refuses (5) a symbolic link as `name`, a directory, a device,
// a FIFO or a socket of that name, and a file with no write bit for anyone
// (read-only), even where the host would let root write it; and it never
// blocks, whatever the entry is.
//
// The opens and the write below give their DOS error with why in host
// words as the detail, made as they fail: what the entry is ("a symbolic
// link", WhyNotReplaceable) or the text of the errno that failed them. The
// caller puts it after what it was doing to which file.

// A regular file with no write bit for anyone: never written, replaced or
// deleted, even by root.
inline bool IsReadOnly(mode_t mode) {
  return S_ISREG(mode) && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}
inline bool IsReadOnly(const struct stat& st) { return IsReadOnly(st.st_mode); }

// Why an entry is none the program may write over: "a symbolic link", "a
// directory", "not a regular file" or "a read-only file"; nullptr for a
// regular file it may write.
const char* WhyNotReplaceable(const struct stat& st);

// What a failed close(2) means for a file the program wrote: a full disk or
// quota (39) for bytes the host wrote back only at the close, nothing for
// EINTR (the descriptor is closed and nothing was lost), and for anything
// else (an I/O error) a file that is not what was written (5).
DosError CloseError(int error);

// Cuts the file to length 0 or creates it; with exclusive, fails (80) when
// any entry of that name exists.
DosResult OpenHostFileReplace(int dir_fd, const std::string& name,
                              bool exclusive, int& fd);

// Opens (or, with create, creates) the file for reading and writing,
// positioned at its end, or at the first Ctrl-Z (1Ah) among its last 256
// bytes.
DosResult OpenHostFileAppend(int dir_fd, const std::string& name, int& fd,
                             bool create = true);

// Writes every byte or, failing (39 on a full disk or past the file-size
// limit), cuts the file back to where the write began, so that a file
// written a line at a time holds whole lines only.
DosResult WriteHostFile(int fd, std::string_view bytes);

// The position OpenHostFileAppend starts writing at, from the file's size and
// its last min(size, 256) bytes.
uint64_t AppendPosition(uint64_t size, std::string_view tail);

inline constexpr size_t kCtrlZWindow = 256;

// Writes all bytes to fd, retrying partial writes and EINTR. Returns 0 or
// the errno.
int WriteAllToFd(int fd, std::string_view bytes);

}  // namespace plenzor::platform
