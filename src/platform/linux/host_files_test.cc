/*
 * Checks the mappings behind the host-file calls without touching a file: a size and tail bytes to
 * a write position, and an errno to a DOS code, with separate rules for a failed close. Each test
 * walks a table, and EXPECT_EQ lets the later rows run after a mismatch.
 */
#include "platform/linux/host_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace plenzor::platform {
namespace {

TEST(AppendPositionTest, FirstCtrlZInTheTailElseTheEnd) {
  const struct {
    uint64_t size;
    // Literals are split after \x1A where b or d follows, since the hex escape would otherwise
    // take in that letter as another digit.
    std::string tail;
    // Counted from the file's start: a 256-byte tail of 1000 bytes begins at 744, so a Ctrl-Z at
    // index 255 gives 999.
    uint64_t position;
  } cases[] = {
      {3, "abc", 3},
      {3, "ab\x1A", 2},
      {5,
       "\x1A"
       "b\x1A"
       "de",
       0},
      {1000, std::string(255, 'x') + "\x1A", 999},
      {1000, "\x1A" + std::string(255, 'x'), 744},
      {0, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppendPosition(c.size, c.tail), c.position) << c.size;
  }
}

// EIO has no case of its own in the switch, so its row covers the default.
TEST(DosErrorFromErrnoTest, EachHostErrorGivesItsDosCode) {
  const struct {
    int error;
    DosError dos_error;
  } cases[] = {
      {0, DosError::kNone},
      {ENOENT, DosError::kFileNotFound},
      {ENOTDIR, DosError::kPathNotFound},
      {ENAMETOOLONG, DosError::kPathNotFound},
      {EACCES, DosError::kAccessDenied},
      {ELOOP, DosError::kAccessDenied},
      {EEXIST, DosError::kFileExists},
      {EXDEV, DosError::kNotSameDevice},
      {EROFS, DosError::kWriteProtected},
      {EMFILE, DosError::kTooManyOpenFiles},
      {ENFILE, DosError::kTooManyOpenFiles},
      {ENOSPC, DosError::kDiskFull},
      {EDQUOT, DosError::kDiskFull},
      {EFBIG, DosError::kDiskFull},
      {ENOMEM, DosError::kInsufficientMemory},
      {EIO, DosError::kGeneralFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.error), c.dos_error) << c.error;
  }
}

// EIO and EBADF give access denied here, unlike in DosErrorFromErrno, so the two mappings can't be
// merged.
TEST(CloseErrorTest, AFailedCloseIsAFullDiskOrAFileNotAsWritten) {
  const struct {
    int error;
    DosError dos_error;
  } cases[] = {
      {ENOSPC, DosError::kDiskFull},  {EDQUOT, DosError::kDiskFull},
      {EIO, DosError::kAccessDenied}, {EBADF, DosError::kAccessDenied},
      {EINTR, DosError::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CloseError(c.error), c.dos_error) << c.error;
  }
}

}  // namespace
}  // namespace plenzor::platform
