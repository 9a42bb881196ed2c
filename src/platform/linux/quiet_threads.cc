#include "platform/linux/quiet_threads.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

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
  std::mutex failed;
  std::exception_ptr failure;  // the first thrown, with failed held
  const auto run = [&] {
    try {
      for (size_t at; (at = next.fetch_add(1)) < slices;) {
        body(at * slice, std::min(count, (at + 1) * slice));
      }
    } catch (...) {
      next.store(slices);  // no slice is started after a failure
      std::lock_guard<std::mutex> lock(failed);
      if (failure == nullptr) failure = std::current_exception();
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
      std::lock_guard<std::mutex> lock(failed);
      failure = std::current_exception();
    }
    run();
  }  // the helpers are joined here
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace plenzor::platform
