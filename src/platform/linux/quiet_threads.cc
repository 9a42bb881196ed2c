#include "platform/linux/quiet_threads.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace plenzor::platform {

namespace {

template <typename Body>
std::jthread StartWithSignalsBlocked(Body body) {
  sigset_t blocked;
  sigset_t before;
  sigemptyset(&blocked);
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    sigaddset(&blocked, signo);
  }
  // A new thread starts with its creator's mask; the creator's own is put
  // back whether or not the thread could be made.
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  try {
    std::jthread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

}  // namespace

std::jthread StartQuietThread(std::function<void()> body) {
  return StartWithSignalsBlocked(std::move(body));
}

std::jthread StartQuietThread(std::function<void(std::stop_token)> body) {
  return StartWithSignalsBlocked(std::move(body));
}

void ForEachSlice(size_t count, size_t slice, size_t threads,
                  const std::function<void(size_t, size_t)>& body) {
  slice = std::max<size_t>(slice, 1);
  const size_t slices = (count + slice - 1) / slice;
  threads = std::clamp<size_t>(threads, 1, std::max<size_t>(slices, 1));
  std::atomic<size_t> next{0};
  struct {
    Mutex mutex;
    std::exception_ptr first GUARDED_BY(mutex);  // the first thrown
  } failure;
  const auto run = [&] {
    try {
      for (size_t at; (at = next.fetch_add(1)) < slices;) {
        body(at * slice, std::min(count, (at + 1) * slice));
      }
    } catch (...) {
      next.store(slices);  // no slice is started after a failure
      MutexLock lock(failure.mutex);
      if (failure.first == nullptr) failure.first = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    try {
      for (size_t i = 1; i < threads; ++i) {
        helpers.push_back(StartQuietThread(run));
      }
    } catch (const std::system_error&) {
      // No more threads to be had (a limit on processes): the ones started,
      // and this one, do every slice.
    } catch (...) {
      // Out of memory starting one: the run ends on it.
      next.store(slices);
      MutexLock lock(failure.mutex);
      failure.first = std::current_exception();
    }
    run();
  }                               // the helpers are joined here
  MutexLock lock(failure.mutex);  // uncontended now
  if (failure.first != nullptr) std::rethrow_exception(failure.first);
}

}  // namespace plenzor::platform
