// The bound on what a run to a depth (/D:) keeps, checked before the scan
// from the volume's entries in use as the file server counts them, so
// that a volume of millions of directories ends the run at its start,
// with a line saying why, rather than out of memory at its end.
#pragma once

#include <cstdint>

#include "netware/shell_gateway.h"

namespace plenzor {

// The most the kept directories may take by their estimate: 4 GiB.
inline constexpr uint64_t kKeptDirectoriesBound = uint64_t{4} << 30;

// Raises error 7 at 540 when the kept directories to `depth` could take
// more than kKeptDirectoriesBound on the volume of DirHandle (see
// report::KeptBytesBound). Depth 1 keeps the root's sub-directories only,
// as the blocks do, and is never refused; nor is a volume whose server
// cannot say, or whose file system counts no entries.
void CheckDepthBound(netware::ShellGateway& gateway, uint16_t DirHandle,
                     int depth);

}  // namespace plenzor
