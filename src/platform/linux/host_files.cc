#include "platform/linux/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/linux/directory_chain.h"

namespace plenzor::platform {

namespace {

constexpr char kCtrlZ = 0x1A;

// A failed host call: the DOS error of its errno, and the errno's text.
DosResult FailedWith(int error) {
  return {DosErrorFromErrno(error), std::strerror(error)};
}

// The directory was resolved just before, so ENOENT here means it went
// away: the path, not the file, is missing. An entry the program may not
// write says what it is ("a symbolic link" for ELOOP, "a directory" for
// EISDIR), else the errno's text.
DosResult OpenError(int dir_fd, const std::string& name, int error) {
  const DosError dos_error =
      error == ENOENT ? DosError::kPathNotFound : DosErrorFromErrno(error);
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const char* why = WhyNotReplaceable(st)) return {dos_error, why};
  }
  return {dos_error, std::strerror(error)};
}

// Opens `name` in dir_fd for writing, as only a file the program may write
// can be opened: O_NOFOLLOW, and O_NONBLOCK so that a FIFO never hangs the
// open; then anything but a regular file is closed again (5), and so is a
// file that was there before with no write bit for anyone (one the open
// has just made keeps whatever mode the umask gave it). No O_TRUNC: a file
// is cut only once it is known to be the right kind.
DosResult OpenWritable(int dir_fd, const std::string& name, int flags,
                       int& fd) {
  struct stat before;
  const bool existed =
      fstatat(dir_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  fd = OpenWithDescriptors([&] {
    return openat(dir_fd, name.c_str(),
                  flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  });
  if (fd < 0) return OpenError(dir_fd, name, errno);
  // Said by the file just opened, not by the entry looked at again.
  struct stat st;
  const char* refused = nullptr;
  if (fstat(fd, &st) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode) || (existed && IsReadOnly(st))) {
    refused = WhyNotReplaceable(st);
  }
  if (refused != nullptr) {
    close(fd);
    fd = -1;
    return {DosError::kAccessDenied, refused};
  }
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return {};
}

// Closes the file a call opened and then failed on, with the errno that
// failed it (which the close may change).
DosResult CloseOnError(int& fd, int error) {
  close(fd);
  fd = -1;
  return FailedWith(error);
}

}  // namespace

const char* WhyNotReplaceable(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (IsReadOnly(st)) return "a read-only file";
  return nullptr;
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
    case ENXIO:  // a FIFO with no reader
    case ENODEV:
      return DosError::kAccessDenied;
    case EEXIST:
      return DosError::kFileExists;
    case EXDEV:  // a rename across file systems
      return DosError::kNotSameDevice;
    case EROFS:
      return DosError::kWriteProtected;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DosError::kDiskFull;
    case EBADF:
      return DosError::kInvalidHandle;
    case ENOMEM:
      return DosError::kInsufficientMemory;
    default:
      return DosError::kGeneralFailure;
  }
}

DosError CloseError(int error) {
  switch (error) {
    case EINTR:
      return DosError::kNone;
    case ENOSPC:
    case EDQUOT:
      return DosError::kDiskFull;
    default:
      return DosError::kAccessDenied;
  }
}

DosResult OpenHostFileReplace(int dir_fd, const std::string& name,
                              bool exclusive, int& fd) {
  int flags = O_WRONLY | O_CREAT;
  if (exclusive) flags |= O_EXCL;
  if (DosResult opened = OpenWritable(dir_fd, name, flags, fd); !opened.ok()) {
    if (opened == DosError::kFileExists) {
      return {DosError::kFileExists, "an entry of that name appeared"};
    }
    return opened;
  }
  if (ftruncate(fd, 0) != 0) return CloseOnError(fd, errno);
  return {};
}

uint64_t AppendPosition(uint64_t size, std::string_view tail) {
  const size_t ctrl_z = tail.find(kCtrlZ);
  if (ctrl_z == std::string_view::npos) return size;
  return size - tail.size() + ctrl_z;
}

DosResult OpenHostFileAppend(int dir_fd, const std::string& name, int& fd,
                             bool create) {
  if (DosResult opened =
          OpenWritable(dir_fd, name, O_RDWR | (create ? O_CREAT : 0), fd);
      !opened.ok()) {
    return opened;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size == 0) return {};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const size_t tail_size =
      size < kCtrlZWindow ? static_cast<size_t>(size) : kCtrlZWindow;
  char tail[kCtrlZWindow];
  size_t have = 0;
  while (have < tail_size) {
    const ssize_t got = pread(fd, tail + have, tail_size - have,
                              static_cast<off_t>(size - tail_size + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  const uint64_t position =
      have == tail_size
          ? AppendPosition(size, std::string_view(tail, tail_size))
          : size;
  if (lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    return CloseOnError(fd, errno);
  }
  return {};
}

DosResult WriteHostFile(int fd, std::string_view bytes) {
  const off_t start = lseek(fd, 0, SEEK_CUR);
  const int error = WriteAllToFd(fd, bytes);
  if (error == 0) return {};
  // Part of the bytes may have gone out: take them back, so the file ends
  // where the last whole write ended.
  if (start >= 0 && ftruncate(fd, start) == 0) lseek(fd, start, SEEK_SET);
  const DosError dos_error = DosErrorFromErrno(error);
  if (dos_error == DosError::kDiskFull) {
    return {dos_error, "no space left, or past the file-size limit"};
  }
  return {dos_error, std::strerror(error)};
}

int WriteAllToFd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace plenzor::platform
