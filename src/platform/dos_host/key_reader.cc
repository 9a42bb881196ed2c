#include "platform/dos_host/key_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/linux/quiet_threads.h"

namespace plenzor::platform {

KeyReader::KeyReader(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC)) {
  if (!wake_.valid()) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  thread_ = StartQuietThread([this] {
    WatchUntilStopped();
    MarkStarted();  // if it ended before it could say so
  });
  // Keys typed before the run are waiting before the first file is counted.
  MutexLock lock(mutex_);
  lock.Wait(changed_, [this]() REQUIRES(mutex_) { return started_; });
}

KeyReader::~KeyReader() { Stop(); }

void KeyReader::Taken() {
  {
    MutexLock lock(mutex_);
    taken_ = true;
    waiting_.store(false, std::memory_order_release);
  }
  changed_.notify_all();
}

void KeyReader::Stop() {
  if (thread_.joinable()) {
    {
      MutexLock lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    const uint64_t one = 1;
    // An eventfd's counter takes this write unless it is about to overflow,
    // which a single write never makes it.
    while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  waiting_.store(false, std::memory_order_release);
}

void KeyReader::MarkStarted() {
  {
    MutexLock lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
}

void KeyReader::WatchUntilStopped() {
  bool first = true;  // the first look answers at once, for keys typed before
  for (;;) {
    struct pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {fd_, POLLIN, 0}};
    if (poll(fds, 2, first ? 0 : -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    const short terminal = fds[1].revents;
    if ((terminal & POLLIN) != 0 && !HandOver()) return;
    if (first) {
      first = false;
      MarkStarted();
    }
    // Once the terminal is gone there is nothing more to watch.
    if ((terminal & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

bool KeyReader::HandOver() {
  MutexLock lock(mutex_);
  taken_ = false;
  waiting_.store(true, std::memory_order_release);
  if (!started_) {
    started_ = true;
    changed_.notify_all();
  }
  lock.Wait(changed_, [this]() REQUIRES(mutex_) { return taken_ || stopped_; });
  return !stopped_;
}

}  // namespace plenzor::platform
