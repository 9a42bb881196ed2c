// Opening and writing the program's files on the host, and the DOS error
// code of a failed host call. Paths here are host paths whose directory part
// is known to exist.
#pragma once

#include "platform/dos.h"
#include <cstdint>
#include <string>
#include <string_view>

namespace plenzor::platform {

// The DOS extended error code for a failed host call. ENOENT is "file not
// found" (2); a caller that knows the missing part was a directory gives 3
// itself.
DosError DosErrorFromErrno(int error);

// Cuts the file to length 0 or creates it; with exclusive, fails (80) when
// any entry of that name exists. Returns a DOS error code, 0 on success.
DosError OpenHostFileReplace(const std::string& host_path, bool exclusive, int& fd);

// Opens or creates the file for reading and writing, positioned at its end,
// or at the first Ctrl-Z (1Ah) among its last 256 bytes.
DosError OpenHostFileAppend(const std::string& host_path, int& fd);

// Writes every byte; 39 on a full disk.
DosError WriteHostFile(int fd, std::string_view bytes);

// The position OpenHostFileAppend starts writing at, from the file's size and
// its last min(size, 256) bytes.
uint64_t AppendPosition(uint64_t size, std::string_view tail);

inline constexpr size_t kCtrlZWindow = 256;

}  // namespace plenzor::platform
