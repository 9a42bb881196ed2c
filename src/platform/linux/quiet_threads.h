// Threads beneath the program's own: they take no signal, so Ctrl-C and
// termination requests always reach the program's thread, which ends the
// run. Nothing a thread here throws ends the process: it is carried to the
// thread that waits for the work.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <thread>

namespace plenzor::platform {

// A thread running body with SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ
// blocked. Throws std::system_error when no thread can be had; the caller's
// signal mask is the same afterwards either way. body must not throw.
std::jthread StartQuietThread(std::function<void()> body);
// The same for a body that watches the thread's stop token (asked to stop
// when the std::jthread is destroyed).
std::jthread StartQuietThread(std::function<void(std::stop_token)> body);

// Runs body(begin, end) over [0, count) in slices of at most `slice`
// indices, on `threads` threads (the calling one among them), and returns
// when every slice is done. Slices are handed out in order as threads come
// free; each index is in exactly one slice. When body throws, on any of the
// threads, no further slice is started and the first exception is thrown
// here once every thread has stopped.
void ForEachSlice(size_t count, size_t slice, size_t threads,
                  const std::function<void(size_t, size_t)>& body);

}  // namespace plenzor::platform
