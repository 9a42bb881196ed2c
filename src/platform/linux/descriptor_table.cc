#include "platform/linux/descriptor_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace plenzor::platform {

void RaiseOpenFileLimit(size_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  const rlim_t raised = std::min<rlim_t>(wanted, files.rlim_max);
  if (raised <= files.rlim_cur) return;
  files.rlim_cur = raised;
  setrlimit(RLIMIT_NOFILE, &files);  // failing, the run keeps the old one
}

void ReserveDescriptorTable(size_t count) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  const size_t most = std::min<rlim_t>(files.rlim_cur, INT_MAX);
  count = std::min(count, most);
  if (count <= 3) return;
  const int any = open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return;
  // The lowest free descriptor at or above the last one the table must
  // hold: the kernel grows the table to take it.
  const int high = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (high >= 0) close(high);
  close(any);
}

}  // namespace plenzor::platform
