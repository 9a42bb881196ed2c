// The process's table of descriptors, grown once at the start. The kernel
// grows the table as descriptors are opened past its size (64, then 128,
// 256, ...); in a process of more than one thread each growth first waits
// for an RCU grace period, several milliseconds. A process's table starts
// as large as its parent's was at the fork: a shell with only 0, 1 and 2
// open hands on the smallest, and a run that holds a few hundred
// directories open ahead of the walk then paid for two or three growths
// while its workers ran.
#pragma once

#include <cstddef>

namespace plenzor::platform {

// Raises the soft limit on open files to `wanted` where the hard limit
// allows (to the hard limit where it is lower), and never lowers it. Many
// systems start every process at a soft limit of 1,024 under a hard limit
// far above it, to keep select() safe for programs that use it, and leave
// it to a program that needs more to raise its own; a limit set to the
// same soft and hard, as `ulimit -n` sets it, stays as it is.
void RaiseOpenFileLimit(size_t wanted);

// Grows the table to hold at least `count` descriptors (at most the soft
// limit on open files), and leaves no descriptor open. Call it while the
// process has one thread: then the growth costs no wait. A table already
// that large, or a failure to grow it, changes nothing.
void ReserveDescriptorTable(size_t count);

}  // namespace plenzor::platform
