// Whether a directory is on a file system that answers each request after a
// round trip to another machine or process (NFS, SMB, FUSE, cluster file
// systems), where requests in flight set the pace, rather than on a local
// device, where more reads in flight than the device takes only queue.
#pragma once

#include <string>

namespace plenzor::platform {

// By the file system's type (statfs); false when it cannot be told.
bool OnRoundTripFileSystem(const std::string& dir);

}  // namespace plenzor::platform
