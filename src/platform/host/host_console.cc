/*
 * Gathers output in buffer_ and passes it to a loop over write(2); the first error sets failed_,
 * after which Write and Flush return at once.
 */
#include "platform/host/host_console.h"

#include <unistd.h>

#include <cerrno>

namespace plenzor::platform {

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

HostConsole::HostConsole(int fd) : fd_(fd), line_flush_(isatty(fd) == 1) {
  buffer_.reserve(kBufferLimit);
}

HostConsole::~HostConsole() { Flush(); }

void HostConsole::Write(std::string_view bytes) {
  if (failed_) return;
  buffer_.append(bytes);
  // Tested after the append, so one large Write can pass the limit and still goes out in a single
  // Flush.
  if (buffer_.size() >= kBufferLimit ||
      (line_flush_ && bytes.find('\n') != std::string_view::npos)) {
    Flush();
  }
}

void HostConsole::Flush() {
  if (failed_ || buffer_.empty()) return;
  if (WriteAllToFd(fd_, buffer_) != 0) failed_ = true;
  buffer_.clear();
}

}  // namespace plenzor::platform
