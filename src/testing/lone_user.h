// A user ID for a process that is to be its user's only one (allowed a
// single process by RLIMIT_NPROC, so that no thread can be had). The
// kernel counts a user's processes and threads across the whole machine,
// and refuses the exec of a process over its limit (exit 127 in the test
// helpers) while two others run under that ID: a fixed ID is shared by
// every copy of a test and every test that uses it, run at the same time
// (ctest -j, other builds' suites). Made of the calling process's own ID,
// which no other process has while it lives, far above any real user's.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace plenzor::testing {

// To be called in the process that takes the ID (after fork).
inline uid_t LoneUserId() {
  constexpr uid_t kFirst = 0x60000000;
  return kFirst + static_cast<uid_t>(::getpid());
}

}  // namespace plenzor::testing
