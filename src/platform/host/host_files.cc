/*
 * Opens files on the host, emptied or positioned for appending, writes to them and turns errno
 * into DOS codes. Both opens go through OpenNoHang and do not follow a link in the last component.
 * The caller owns the descriptor on success; on failure fd is -1.
 */
#include "platform/host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/host/host_console.h"

namespace plenzor::platform {

namespace {

constexpr char kCtrlZ = 0x1A;

// The directory part was resolved just before, so ENOENT here means it went
// away: the path, not the file, is missing.
DosError OpenError(int error) {
  return error == ENOENT ? DosError::kPathNotFound : DosErrorFromErrno(error);
}

// open(2) that does not hang on a FIFO without a reader: O_NONBLOCK for the
// open only.
int OpenNoHang(const std::string& host_path, int flags) {
  // For a FIFO without a reader, a write-only open now fails at once with ENXIO. The umask still
  // narrows 0666.
  const int fd = open(host_path.c_str(), flags | O_NONBLOCK, 0666);
  if (fd >= 0) {
    const int status = fcntl(fd, F_GETFL);
    // Later writes should wait for room instead of failing with EAGAIN.
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

DosError OpenHostFileReplace(const std::string& host_path, bool exclusive, int& fd) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  if (exclusive) flags |= O_EXCL;
  fd = OpenNoHang(host_path, flags);
  return fd < 0 ? OpenError(errno) : DosError::kNone;
}

// For size 1000 and a 256-byte tail with Ctrl-Z at index 250, the result is 1000 - 256 + 250 =
// 994. The tail must not be longer than size, or the subtraction wraps.
uint64_t AppendPosition(uint64_t size, std::string_view tail) {
  const size_t ctrl_z = tail.find(kCtrlZ);
  if (ctrl_z == std::string_view::npos) return size;
  return size - tail.size() + ctrl_z;
}

DosError OpenHostFileAppend(const std::string& host_path, int& fd) {
  // Reading is needed to look for Ctrl-Z. O_APPEND would send each write to the end, past the mark
  // it should overwrite.
  fd = OpenNoHang(host_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OpenError(errno);

  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return DosError::kNone;  // a device or an empty file: nothing to seek
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const size_t tail_size = size < kCtrlZWindow ? static_cast<size_t>(size) : kCtrlZWindow;
  char tail[kCtrlZWindow];
  size_t have = 0;
  // pread may return fewer bytes than asked. If the tail stays incomplete, the search is skipped
  // and writing starts at size.
  while (have < tail_size) {
    const ssize_t got = pread(fd, tail + have, tail_size - have,
                              static_cast<off_t>(size - tail_size + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  const uint64_t position = have == tail_size
                                ? AppendPosition(size, std::string_view(tail, tail_size))
                                : size;
  if (lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    // Saved first because close may change errno.
    const int error = errno;
    close(fd);
    fd = -1;
    return DosErrorFromErrno(error);
  }
  return DosError::kNone;
}

DosError WriteHostFile(int fd, std::string_view bytes) {
  return DosErrorFromErrno(WriteAllToFd(fd, bytes));
}

DosError DosErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return DosError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:  // a symbolic link as the last component
    case ETXTBSY:
      return DosError::kAccessDenied;
    case EEXIST:
      return DosError::kFileExists;
    case EROFS:
      return DosError::kWriteProtected;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
      return DosError::kDiskFull;
    case EBADF:
      return DosError::kInvalidHandle;
    case ENOMEM:
      return DosError::kInsufficientMemory;
    default:
      return DosError::kGeneralFailure;
  }
}

}  // namespace plenzor::platform
