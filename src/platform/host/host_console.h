// Standard output for the DOS console, gathered: it goes out when 64 KiB
// are waiting, at each line end when standard output is a terminal, and on
// Flush. A failed write (a closed pipe, a full disk) turns the console off
// for the rest of the run without a word, so the run itself goes on.
#pragma once

#include <string>
#include <string_view>

namespace plenzor::platform {

class HostConsole {
 public:
  explicit HostConsole(int fd);
  ~HostConsole();  // flushes

  void Write(std::string_view bytes);
  void Flush();
  bool failed() const { return failed_; }

  static constexpr size_t kBufferLimit = 64 * 1024;

 private:
  int fd_;
  bool line_flush_;  // the console is a terminal
  bool failed_ = false;
  std::string buffer_;
};

// Writes all bytes to fd, retrying partial writes and EINTR. Returns 0 or
// the errno.
int WriteAllToFd(int fd, std::string_view bytes);

}  // namespace plenzor::platform
