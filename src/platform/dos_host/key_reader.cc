#include "platform/dos_host/key_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/key_split.h"
#include "platform/linux/quiet_threads.h"

namespace plenzor::platform {

KeyReader::KeyReader(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC)) {
  if (!wake_.valid()) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  thread_ = StartQuietThread([this] {
    try {
      ReadUntilStopped();
    } catch (...) {
      // Out of memory for a key: no more keys are read, and those not read
      // stay in the terminal.
    }
    MarkStarted();  // if it ended before it could say so
  });
  // Keys typed before the run are read before the first file is counted.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return started_; });
}

KeyReader::~KeyReader() { Stop(); }

int KeyReader::TakeKey() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keys_.empty()) return 0;
  const int code = keys_.front().code;
  keys_.pop_front();
  waiting_.store(!keys_.empty(), std::memory_order_release);
  return code;
}

bool KeyReader::WaitForKey(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return !keys_.empty(); });
}

std::string KeyReader::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // An eventfd's counter takes this write unless it is about to overflow,
    // which a single write never makes it.
    while (write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  std::string left;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Key& key : keys_) left += key.bytes;
  keys_.clear();
  waiting_.store(false, std::memory_order_release);
  return left;
}

void KeyReader::MarkStarted() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
}

void KeyReader::ReadUntilStopped() {
  bool terminal_open = ReadWaitingKeys();  // what was typed before
  MarkStarted();
  for (;;) {
    // A negative descriptor is left out: once the terminal is gone, only
    // the wake-up is waited for.
    struct pollfd fds[2] = {{wake_.get(), POLLIN, 0},
                            {terminal_open ? fd_ : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    const short terminal = fds[1].revents;
    if ((terminal & POLLIN) != 0 && !ReadWaitingKeys()) terminal_open = false;
    if ((terminal & (POLLHUP | POLLERR | POLLNVAL)) != 0) terminal_open = false;
  }
}

bool KeyReader::ReadWaitingKeys() {
  std::string bytes;  // read from the terminal; [0, next) decoded
  size_t next = 0;
  bool failed = false;
  // A byte that is already waiting, as ReadOneKey wants: nothing is waited
  // for, so an Esc alone is Esc at once.
  const auto next_byte = [&]() -> std::optional<unsigned char> {
    if (next == bytes.size()) {
      struct pollfd waiting {
        fd_, POLLIN, 0
      };
      if (poll(&waiting, 1, 0) <= 0 || (waiting.revents & POLLIN) == 0) {
        return std::nullopt;
      }
      char chunk[256];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) {
        failed = got < 0 && errno != EINTR && errno != EAGAIN;
        return std::nullopt;
      }
      bytes.append(chunk, static_cast<size_t>(got));
    }
    return static_cast<unsigned char>(bytes[next++]);
  };
  // The byte put back is always the last one given.
  const auto put_back = [&](unsigned char) { --next; };
  for (;;) {
    if (next == bytes.size()) {
      bytes.clear();
      next = 0;
    }
    const size_t start = next;
    const int code = ReadOneKey(next_byte, put_back);
    if (code == 0) return !failed;
    Queue({code, bytes.substr(start, next - start)});
  }
}

void KeyReader::Queue(Key key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.push_back(std::move(key));
    waiting_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

}  // namespace plenzor::platform
