// The keys of a terminal, read by a thread of its own as they arrive. The
// thread waits on the terminal and on a wake-up descriptor, decodes each key
// as the keyboard always has (ReadOneKey: an escape sequence is one
// kExtendedKey) and queues it; the program's thread sees whether a key is
// waiting with one load, no system call, and takes keys in the order they
// came. The terminal must already be in non-canonical mode.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/unique_fd.h"

namespace plenzor::platform {

class KeyReader {
 public:
  // Starts the thread and returns once it has read the keys already
  // waiting. Throws std::system_error when no thread or no wake-up
  // descriptor can be had.
  explicit KeyReader(int fd);
  ~KeyReader();  // stops the thread; keys not taken are dropped
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  bool KeyWaiting() const { return waiting_.load(std::memory_order_acquire); }
  // The oldest key not taken, or 0 when none is waiting.
  int TakeKey();
  // Waits until a key is waiting or `limit` has passed; true if one is.
  bool WaitForKey(std::chrono::milliseconds limit);
  // Stops the thread and returns the bytes of every key not taken, in the
  // order they came. The reader reads no more afterwards.
  std::string Stop();

 private:
  struct Key {
    int code;
    std::string bytes;  // as the terminal sent them, to give back
  };
  void MarkStarted();
  void ReadUntilStopped();
  // Queues every key among the bytes waiting on the terminal; false when
  // the terminal failed to give them.
  bool ReadWaitingKeys();
  void Queue(Key key);

  int fd_;
  UniqueFd wake_;  // an eventfd: written once, to stop the thread
  std::mutex mutex_;
  std::condition_variable changed_;  // a key came, or the thread started
  bool started_ = false;             // with mutex_ held
  std::deque<Key> keys_;             // with mutex_ held
  std::atomic<bool> waiting_{};  // !keys_.empty(), for a look without a lock
  std::jthread thread_;          // last: started once the rest is made
};

}  // namespace plenzor::platform
