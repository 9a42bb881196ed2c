// Whether a key waits on a terminal, watched by a thread of its own. The
// thread waits on the terminal and on a wake-up descriptor; when the
// terminal is readable it raises a flag and waits until the program's
// thread has taken a key (Taken) before it looks again. It never reads:
// the keys stay in the terminal's own queue until the program's thread
// reads them, so nothing is lost or held when the run ends. The program's
// thread sees whether a key is waiting with one load, no system call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

class KeyReader {
 public:
  // Starts the thread and returns once its first look at the terminal has
  // answered, so keys typed before are waiting at once. Throws
  // std::system_error when no thread or no wake-up descriptor can be had.
  explicit KeyReader(int fd);
  ~KeyReader();  // stops the thread
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  bool KeyWaiting() const { return waiting_.load(std::memory_order_acquire); }
  // The program's thread has read what the flag announced (a key, or
  // nothing if the terminal gave none): clears the flag and lets the thread
  // look again.
  void Taken() EXCLUDES(mutex_);
  // Stops the thread; it looks no more afterwards.
  void Stop() EXCLUDES(mutex_);

 private:
  void MarkStarted() EXCLUDES(mutex_);
  void WatchUntilStopped() EXCLUDES(mutex_);
  // Raises the flag and waits until it is taken; false when stopped first.
  bool HandOver() EXCLUDES(mutex_);

  int fd_;
  UniqueFd wake_;  // an eventfd: written once, to stop the thread
  Mutex mutex_;
  std::condition_variable changed_;  // started, taken or stopped
  bool started_ GUARDED_BY(mutex_) = false;
  bool taken_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> waiting_{};  // the terminal is readable, not taken
  std::jthread thread_;          // last: started once the rest is made
};

}  // namespace plenzor::platform
