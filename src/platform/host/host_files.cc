#include "platform/host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/host/host_console.h"
#include "platform/host/host_errors.h"

namespace plenzor::platform {

namespace {

constexpr char kCtrlZ = 0x1A;

// The directory part was resolved just before, so ENOENT here means it went
// away: the path, not the file, is missing.
uint16_t OpenError(int error) {
  return error == ENOENT ? dos_error::kPathNotFound : DosErrorFromErrno(error);
}

// open(2) that does not hang on a FIFO without a reader: O_NONBLOCK for the
// open only.
int OpenNoHang(const std::string& host_path, int flags) {
  const int fd = open(host_path.c_str(), flags | O_NONBLOCK, 0666);
  if (fd >= 0) {
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

uint16_t OpenHostFileReplace(const std::string& host_path, bool exclusive, int& fd) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  if (exclusive) flags |= O_EXCL;
  fd = OpenNoHang(host_path, flags);
  return fd < 0 ? OpenError(errno) : dos_error::kNone;
}

uint64_t AppendPosition(uint64_t size, std::string_view tail) {
  const size_t ctrl_z = tail.find(kCtrlZ);
  if (ctrl_z == std::string_view::npos) return size;
  return size - tail.size() + ctrl_z;
}

uint16_t OpenHostFileAppend(const std::string& host_path, int& fd) {
  fd = OpenNoHang(host_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OpenError(errno);

  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return dos_error::kNone;  // a device or an empty file: nothing to seek
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const size_t tail_size = size < kCtrlZWindow ? static_cast<size_t>(size) : kCtrlZWindow;
  char tail[kCtrlZWindow];
  size_t have = 0;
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
    const int error = errno;
    close(fd);
    fd = -1;
    return DosErrorFromErrno(error);
  }
  return dos_error::kNone;
}

uint16_t WriteHostFile(int fd, std::string_view bytes) {
  return DosErrorFromErrno(WriteAllToFd(fd, bytes));
}

}  // namespace plenzor::platform
