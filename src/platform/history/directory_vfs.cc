/*
 * Gives SQLite a file system that consists of one directory, reached through an open descriptor,
 * so names are resolved in that directory and nowhere else. OpenDatabase opens and checks the
 * database first; when SQLite then asks for it, Open hands over a duplicate of that descriptor.
 * The rollback journal is opened by name under the same checks, and other kinds of file are
 * refused. SQLite gets bare result codes, while Failed keeps the words for the latest failure in
 * the DirectoryVfs, which all its files share.
 */
#include "platform/history/directory_vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/name_escape.h"

namespace plenzor::platform {
namespace {

// The bytes SQLite's own locking takes on Unix, so that every SQLite
// program sees our locks and we see theirs.
constexpr off_t kPendingByte = 0x40000000;
// The ranges lie side by side from 1 GiB on: pending at 0x40000000, reserved at 0x40000001, shared
// from 0x40000002 to 0x400001FF. The file need not be that long, as a lock may lie past its end.
constexpr off_t kReservedByte = kPendingByte + 1;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

struct File {
  sqlite3_file base;  // first: SQLite sees only this
  DirectoryVfs* owner;
  int fd;
  // The SQLITE_LOCK_ level held now. It is raised only after the system has granted the lock, and
  // the levels compare in order, NONE lowest and EXCLUSIVE highest.
  int lock;
  const char* name;     // as SQLite gave it; lives while the file is open
  bool sync_directory;  // made now: its entry is synced at the first sync
  bool delete_on_close;
};

DirectoryVfs& Owner(sqlite3_vfs* vfs) {
  return *static_cast<DirectoryVfs*>(vfs->pAppData);
}
// The cast holds because base is the first member and SQLite allocates szOsFile bytes, which the
// constructor sets to sizeof(File).
File& Of(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }

// Why an entry may not be one of the database's files, or nullptr.
const char* WhyRefused(const struct stat& st, bool existed) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // With a second name, writing here would also change the file seen under that other name.
  if (st.st_nlink != 1) return "a file with another name (a hard link)";
  // A file made by this open is not asked, since the umask may have cut its mode and the
  // descriptor is writable all the same.
  if (existed && IsReadOnly(st)) return "a read-only file";
  return nullptr;
}

// Opens `name` in the directory as only a database file may be opened: no
// link followed, never blocking (a FIFO), then anything but a lone regular
// file that may be written closed again. -1 with errno, or with errno 0
// and the detail given, for a refusal of ours.
int OpenEntry(DirectoryVfs& owner, const char* name, bool create) {
  struct stat before;
  const bool existed =
      fstatat(owner.directory(), name, &before, AT_SYMLINK_NOFOLLOW) == 0;
  // Caught here to give the refusal plain words. A link that appears after this look is still not
  // followed: O_NOFOLLOW makes openat fail.
  if (existed && S_ISLNK(before.st_mode)) {
    owner.Failed("opening", name, 0, "a symbolic link");
    return -1;
  }
  int fd;
  do {
    fd = openat(owner.directory(), name,
                O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK |
                    O_NOCTTY | O_CLOEXEC,
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    owner.Failed("opening", name, errno);
    return -1;
  }
  struct stat st;
  // Looks at the open descriptor, not the name, so what is checked is the very file that will be
  // used, even if the entry has been replaced since.
  if (fstat(fd, &st) != 0) {
    owner.Failed("opening", name, errno);
    close(fd);
    return -1;
  }
  if (const char* why = WhyRefused(st, existed)) {
    owner.Failed("opening", name, 0, why);
    close(fd);
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed only to keep the open itself from waiting.
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// Records the failure, then picks the result: a lack of space or a read-only file system has its
// own SQLite code, and anything else gets the caller's. A write that fails with ENOSPC thus
// returns SQLITE_FULL, not SQLITE_IOERR_WRITE.
int IoError(File& file, std::string_view doing, int error, int code) {
  file.owner->Failed(doing, file.name, error);
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return SQLITE_FULL;
  if (error == EROFS) return SQLITE_READONLY;
  return code;
}

// Sets or clears one lock without waiting. These locks belong to the open file description, not
// the process, so closing an unrelated descriptor of the same file does not drop them. The
// commands need l_pid to be 0, which the empty braces ensure.
int SetLock(File& file, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (fcntl(file.fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    // Another holder is an ordinary answer, so no failure is recorded and SQLite may try again.
    if (errno == EAGAIN || errno == EACCES) return SQLITE_BUSY;
    file.owner->Failed("locking", file.name, errno);
    return SQLITE_IOERR_LOCK;
  }
  return SQLITE_OK;
}

int Close(sqlite3_file* base) {
  File& file = Of(base);
  if (file.delete_on_close) unlinkat(file.owner->directory(), file.name, 0);
  close(file.fd);  // its locks go with it
  file.fd = -1;
  return SQLITE_OK;
}

int Read(sqlite3_file* base, void* out, int amount, sqlite3_int64 offset) {
  File& file = Of(base);
  auto* bytes = static_cast<char*>(out);
  size_t got = 0;
  while (got < static_cast<size_t>(amount)) {
    const ssize_t n = pread(file.fd, bytes + got, amount - got,
                            static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError(file, "reading", errno, SQLITE_IOERR_READ);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == static_cast<size_t>(amount)) return SQLITE_OK;
  // SQLite requires the missing part to be zeroed on a short read. Asking for 100 bytes of an
  // empty file gives 100 zeros and SQLITE_IOERR_SHORT_READ.
  std::memset(bytes + got, 0, amount - got);
  return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* base, const void* in, int amount,
          sqlite3_int64 offset) {
  File& file = Of(base);
  const auto* bytes = static_cast<const char*>(in);
  size_t put = 0;
  while (put < static_cast<size_t>(amount)) {
    const ssize_t n = pwrite(file.fd, bytes + put, amount - put,
                             static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes counts as a full disk; otherwise the loop could go round for
    // ever.
    if (n <= 0) {
      return IoError(file, "writing", n < 0 ? errno : ENOSPC,
                     SQLITE_IOERR_WRITE);
    }
    put += static_cast<size_t>(n);
  }
  return SQLITE_OK;
}

int Truncate(sqlite3_file* base, sqlite3_int64 size) {
  File& file = Of(base);
  if (ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
    return IoError(file, "truncating", errno, SQLITE_IOERR_TRUNCATE);
  }
  return SQLITE_OK;
}

int Sync(sqlite3_file* base, int flags) {
  File& file = Of(base);
  // The low four bits hold the kind of sync; the mask drops SQLITE_SYNC_DATAONLY, which may be set
  // beside them.
  const bool full = (flags & 0x0F) == SQLITE_SYNC_FULL;
  if ((full ? fsync(file.fd) : fdatasync(file.fd)) != 0) {
    return IoError(file, "syncing", errno, SQLITE_IOERR_FSYNC);
  }
  // A file made now is in the directory for good only once its entry is.
  if (file.sync_directory) {
    // EINVAL is let pass because some file systems cannot sync a directory.
    if (fsync(file.owner->directory()) != 0 && errno != EINVAL) {
      return IoError(file, "syncing the directory of", errno,
                     SQLITE_IOERR_DIR_FSYNC);
    }
    // Cleared only after success, so a failed directory sync is tried again at the next one.
    file.sync_directory = false;
  }
  return SQLITE_OK;
}

int FileSize(sqlite3_file* base, sqlite3_int64* size) {
  File& file = Of(base);
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    return IoError(file, "sizing", errno, SQLITE_IOERR_FSTAT);
  }
  *size = st.st_size;
  return SQLITE_OK;
}

// The lock levels as SQLite's Unix locking takes them: SHARED reads the
// shared range (through the pending byte, so no writer that waits is
// passed), RESERVED writes the reserved byte, EXCLUSIVE the pending byte
// and then the shared range.
int Lock(sqlite3_file* base, int level) {
  File& file = Of(base);
  if (file.lock >= level) return SQLITE_OK;
  if (level == SQLITE_LOCK_SHARED) {
    // Fails while a writer holds the pending byte, which is how a waiting writer keeps new readers
    // out.
    if (const int rc = SetLock(file, F_RDLCK, kPendingByte, 1); rc != 0) {
      return rc;
    }
    const int rc = SetLock(file, F_RDLCK, kSharedFirst, kSharedSize);
    // Released before rc is looked at, so a refused shared lock does not leave the pending byte
    // taken.
    SetLock(file, F_UNLCK, kPendingByte, 1);
    if (rc != SQLITE_OK) return rc;
    file.lock = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
  }
  if (level == SQLITE_LOCK_RESERVED) {
    // Touches one byte outside the shared range: readers carry on, while a second writer gets
    // SQLITE_BUSY.
    if (const int rc = SetLock(file, F_WRLCK, kReservedByte, 1); rc != 0) {
      return rc;
    }
    file.lock = SQLITE_LOCK_RESERVED;
    return SQLITE_OK;
  }
  if (file.lock < SQLITE_LOCK_PENDING) {
    if (const int rc = SetLock(file, F_WRLCK, kPendingByte, 1); rc != 0) {
      return rc;
    }
    // Recorded on its own, because the next step may be busy while readers remain. The file then
    // stays at PENDING, and a later call goes straight on to the shared range.
    file.lock = SQLITE_LOCK_PENDING;
  }
  if (level == SQLITE_LOCK_EXCLUSIVE) {
    if (const int rc = SetLock(file, F_WRLCK, kSharedFirst, kSharedSize);
        rc != 0) {
      return rc;
    }
    file.lock = SQLITE_LOCK_EXCLUSIVE;
  }
  return SQLITE_OK;
}

int Unlock(sqlite3_file* base, int level) {
  File& file = Of(base);
  if (file.lock <= level) return SQLITE_OK;
  if (level == SQLITE_LOCK_SHARED) {
    if (file.lock > SQLITE_LOCK_SHARED) {
      // The write lock becomes a read lock in one step and before the other bytes are freed, so no
      // writer can get in between.
      if (const int rc = SetLock(file, F_RDLCK, kSharedFirst, kSharedSize);
          rc != 0) {
        // SQLITE_BUSY makes no sense as the answer to an unlock, so it is turned into an I/O
        // error.
        return rc == SQLITE_BUSY ? SQLITE_IOERR_RDLOCK : rc;
      }
    }
    // Two bytes from the pending byte on, so the reserved byte is freed as well.
    if (const int rc = SetLock(file, F_UNLCK, kPendingByte, 2); rc != 0) {
      return SQLITE_IOERR_UNLOCK;
    }
    file.lock = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
  }
  // Length 0 means up to the end however far that is, so this one call frees all three ranges.
  if (SetLock(file, F_UNLCK, 0, 0) != SQLITE_OK) return SQLITE_IOERR_UNLOCK;
  file.lock = SQLITE_LOCK_NONE;
  return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file* base, int* reserved) {
  File& file = Of(base);
  // Our own lock must be answered from the level, since the query below reports only locks that
  // conflict with ours.
  if (file.lock >= SQLITE_LOCK_RESERVED) {
    *reserved = 1;
    return SQLITE_OK;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kReservedByte;
  lock.l_len = 1;
  if (fcntl(file.fd, F_OFD_GETLK, &lock) != 0) {
    file.owner->Failed("locking", file.name, errno);
    return SQLITE_IOERR_CHECKRESERVEDLOCK;
  }
  *reserved = lock.l_type != F_UNLCK;
  return SQLITE_OK;
}

// SQLITE_NOTFOUND tells SQLite that the request is not handled here, so it falls back on its own
// behaviour.
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
// Promises nothing, such as atomic writes, so SQLite leaves out none of its journal steps.
int DeviceCharacteristics(sqlite3_file*) { return 0; }

// Version 1: no shared memory, so no write-ahead log; the rollback
// journal only.
const sqlite3_io_methods kMethods = [] {
  sqlite3_io_methods methods{};
  methods.iVersion = 1;
  methods.xClose = Close;
  methods.xRead = Read;
  methods.xWrite = Write;
  methods.xTruncate = Truncate;
  methods.xSync = Sync;
  methods.xFileSize = FileSize;
  methods.xLock = Lock;
  methods.xUnlock = Unlock;
  methods.xCheckReservedLock = CheckReservedLock;
  methods.xFileControl = FileControl;
  methods.xSectorSize = SectorSize;
  methods.xDeviceCharacteristics = DeviceCharacteristics;
  return methods;
}();

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* base, int flags,
         int* out_flags) {
  DirectoryVfs& owner = Owner(vfs);
  // SQLite calls xClose on a file whose pMethods is set, even after a failed open, so it stays
  // null until the fields are filled.
  base->pMethods = nullptr;
  // Every file has a name here: temporary files stay in memory
  // (temp_store), and nothing but the database and its journal is made.
  if (name == nullptr || std::strchr(name, '/') != nullptr) {
    owner.Failed("opening", name == nullptr ? "" : name, 0,
                 "no file of the history's own");
    return SQLITE_CANTOPEN;
  }
  int fd;
  bool made = false;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    if (owner.database() < 0) {
      owner.Failed("opening", name, 0, "not opened by its checks");
      return SQLITE_CANTOPEN;
    }
    // SQLite closes this copy when it is done, and the owner's descriptor stays open.
    fd = fcntl(owner.database(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      owner.Failed("opening", name, errno);
      return SQLITE_CANTOPEN;
    }
  } else {
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) == 0) {
      owner.Failed("opening", name, 0, "no file of the history's own");
      return SQLITE_CANTOPEN;
    }
    struct stat st;
    const bool existed =
        fstatat(owner.directory(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    fd = OpenEntry(owner, name, (flags & SQLITE_OPEN_CREATE) != 0);
    if (fd < 0) return SQLITE_CANTOPEN;
    // O_CREAT does not say whether it made the file, hence the look taken before the open.
    made = !existed;
  }
  File& file = Of(base);
  file.owner = &owner;
  file.fd = fd;
  file.lock = SQLITE_LOCK_NONE;
  file.name = name;
  file.sync_directory = made;
  file.delete_on_close = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  base->pMethods = &kMethods;
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_directory) {
  DirectoryVfs& owner = Owner(vfs);
  if (unlinkat(owner.directory(), name, 0) != 0) {
    // Has its own code and records no failure, since SQLite can take a file already gone as
    // deleted.
    if (errno == ENOENT) return SQLITE_IOERR_DELETE_NOENT;
    owner.Failed("deleting", name, errno);
    return SQLITE_IOERR_DELETE;
  }
  // Deleting the journal is what commits a transaction, so the removal itself must last through a
  // crash when SQLite asks for that.
  if (sync_directory != 0 && fsync(owner.directory()) != 0 && errno != EINVAL) {
    owner.Failed("syncing the directory of", name, errno);
    return SQLITE_IOERR_DIR_FSYNC;
  }
  return SQLITE_OK;
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  DirectoryVfs& owner = Owner(vfs);
  struct stat st;
  const bool exists =
      fstatat(owner.directory(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (flags == SQLITE_ACCESS_EXISTS) {
    // An empty journal is none, as SQLite's Unix files have it; an entry
    // of any other kind is there, and its open is refused.
    *result = exists && (!S_ISREG(st.st_mode) || st.st_size > 0);
  } else {
    *result = exists && S_ISREG(st.st_mode) && !IsReadOnly(st);
  }
  return SQLITE_OK;
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  // Every file is an entry of the one directory: its name is its path.
  const size_t length = std::strlen(name);
  if (length + 1 > static_cast<size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// The default VFS, which lends its randomness, sleep and clock. Ours must not become the default,
// or these calls would come back to themselves without end.
sqlite3_vfs* System() { return sqlite3_vfs_find(nullptr); }

int Randomness(sqlite3_vfs*, int size, char* out) {
  return System()->xRandomness(System(), size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
  return System()->xSleep(System(), microseconds);
}
int CurrentTime(sqlite3_vfs*, double* now) {
  return System()->xCurrentTime(System(), now);
}
int GetLastError(sqlite3_vfs*, int, char*) { return 0; }

std::atomic<unsigned> vfs_count{0};

}  // namespace

// Registers this object with SQLite under a name of its own, such as "plenzor-directory-1" for the
// first, so several can exist at once. SQLite keeps pointers to vfs_, the name's text and this
// object, so none of them may move or change while it is registered.
DirectoryVfs::DirectoryVfs(ResolvedFile resolved)
    : file_(std::move(resolved)),
      name_("plenzor-directory-" + std::to_string(++vfs_count)) {
  vfs_.iVersion = 1;
  vfs_.szOsFile = sizeof(File);
  vfs_.mxPathname = 512;
  vfs_.zName = name_.c_str();
  vfs_.pAppData = this;
  vfs_.xOpen = Open;
  vfs_.xDelete = Delete;
  vfs_.xAccess = Access;
  vfs_.xFullPathname = FullPathname;
  vfs_.xRandomness = Randomness;
  vfs_.xSleep = Sleep;
  vfs_.xCurrentTime = CurrentTime;
  vfs_.xGetLastError = GetLastError;
  // The 0 keeps the system's VFS as the default, which System relies on.
  if (sqlite3_vfs_register(&vfs_, 0) != SQLITE_OK) throw std::bad_alloc();
}

// Connections that use this VFS must be closed before this, since their files point back to the
// owner.
DirectoryVfs::~DirectoryVfs() { sqlite3_vfs_unregister(&vfs_); }

std::string DirectoryVfs::DatabasePath() const {
  return file_.directory_path == "/" ? "/" + file_.name
                                     : file_.directory_path + "/" + file_.name;
}

// Builds the message, such as "opening /data/x: a symbolic link", and replaces the failure kept
// before. With error 0 the refusal is our own: the text comes from why and the result is
// kAccessDenied.
void DirectoryVfs::Failed(std::string_view doing, std::string_view name,
                          int error, std::string_view why) {
  std::string detail(doing);
  detail += ' ';
  const std::string path = file_.directory_path == "/"
                               ? "/" + std::string(name)
                               : file_.directory_path + "/" + std::string(name);
  detail += ShowInMessage(path);
  detail += ": ";
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    detail += "no space left, or past the file-size limit";
  } else if (error != 0) {
    detail += std::strerror(error);
  } else {
    detail += why;
  }
  failure_ =
      DosResult(error == 0 ? DosError::kAccessDenied : DosErrorFromErrno(error),
                std::move(detail));
}

// Must succeed before SQLite opens the database, as Open refuses it while there is no descriptor.
// Clearing first keeps an old failure from being taken for this one.
DosResult DirectoryVfs::OpenDatabase(bool create) {
  ClearFailure();
  const int fd = OpenEntry(*this, file_.name.c_str(), create);
  if (fd < 0) return failure_;
  database_.Reset(fd);
  return {};
}

// Reads from the start of the database opened by OpenDatabase. A file shorter than size is no
// error: got then says how many bytes are valid, 0 for an empty file.
DosResult DirectoryVfs::ReadHead(char* bytes, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = pread(database_.get(), bytes + got, size - got,
                            static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Failed("reading", file_.name, errno);
      return failure_;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace plenzor::platform
