// Whether a directory reached by handle is still on its drive: one moved out
// of the volume while the walk or a worker holds it open is no longer below
// the drive's root, and nothing listed in it may be counted. Checked once a
// listing, after it was read, by whichever thread read it.
#pragma once

#include <string_view>

#include "platform/linux/file_identity.h"
#include "platform/linux/walk_key.h"

namespace plenzor::platform {

// 0 when the directory open as dir_fd (O_PATH will do), at key (its position
// in the walk), is still that many levels below the drive root the key
// starts with: its parent's parent's ... parent, one for each name of the
// key, is that root. ESTALE when it is not (moved out, or moved elsewhere
// within the drive); else the errno of the climb (EMFILE, EACCES, ...).
int BelowDriveRoot(int dir_fd, const WalkKey& key);

// The drive root at host path root is the directory with this identity, as
// its chain first opened it (the path is the administrator's, taken as
// given); the first told is kept. A root never told is opened by its path
// at its first check.
void KnowDriveRoot(std::string_view root, const FileIdentity& identity);

}  // namespace plenzor::platform
