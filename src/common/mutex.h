// std::mutex with the thread-safety attributes that libstdc++'s lacks, so
// clang's -Wthread-safety can check what each mutex guards. A Mutex is
// held through a MutexLock, which also waits on a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "common/thread_annotations.h"

namespace plenzor {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds the mutex from its making to its end, unless unlocked before. A
// predicate given to Wait reads guarded members, so it is a lambda marked
// REQUIRES(the mutex): it runs with the mutex held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  // Waits until done() holds, the mutex given back while asleep.
  template <typename Predicate>
  void Wait(std::condition_variable& changed, Predicate done) {
    changed.wait(lock_, done);
  }
  // The same on a condition variable that also wakes at a stop request;
  // gives done() at the end.
  template <typename Predicate>
  bool Wait(std::condition_variable_any& changed, std::stop_token stop,
            Predicate done) {
    return changed.wait(lock_, stop, done);
  }
  // The same until deadline at the latest; gives done() at the end.
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(std::condition_variable& changed,
                 const std::chrono::time_point<Clock, Duration>& deadline,
                 Predicate done) {
    return changed.wait_until(lock_, deadline, done);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace plenzor
